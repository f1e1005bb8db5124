// An SMS gateway on 127.0.0.1 over HTTPS for the account scenarios. Its certificate is made
// here with the openssl tool; the program is told to trust it through SMS_CA_FILE. It reads
// the Base64 JSON document, checks the authentication code as the real gateway would, keeps
// the code sent to each phone and answers success.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

const SETTINGS = {
  SMS_EC_NAME: '测试学校',
  SMS_AP_ID: 'e2e-ap',
  SMS_SECRET_KEY: 'e2e-gateway-secret',
  SMS_VERIFY_TEMPLATE_ID: '0123456789abcdef0123456789abcdef',
  SMS_SIGN_TEMPLATE: 'E2ESIGN01',
  SMS_ADD_SERIAL: '',
};

export async function startFakeSms() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-e2e-sms-'));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
    '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { stdio: 'ignore' });

  const codes = new Map();
  const refused = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      let doc = null;
      try { doc = JSON.parse(Buffer.from(raw, 'base64').toString('utf8')); } catch { /* refused below */ }
      const s = SETTINGS;
      const mac = doc && crypto.createHash('md5').update(s.SMS_EC_NAME + s.SMS_AP_ID + s.SMS_SECRET_KEY
        + s.SMS_VERIFY_TEMPLATE_ID + doc.mobiles + doc.params + s.SMS_SIGN_TEMPLATE + s.SMS_ADD_SERIAL, 'utf8').digest('hex');
      res.writeHead(200, { 'Content-Type': 'application/json' });
      if (!doc || doc.mac !== mac) {
        refused.push(raw);
        res.end(JSON.stringify({ success: false, rspcod: 'IllegalMac' }));
        return;
      }
      codes.set(doc.mobiles, JSON.parse(doc.params)[0]);
      res.end(JSON.stringify({ success: true, rspcod: 'success' }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    env: { ...SETTINGS, SMS_API_URL: `https://127.0.0.1:${port}/sms/tmpsubmit`, SMS_CA_FILE: cert },
    code: (phone) => codes.get(phone),
    refused,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => { fs.rmSync(dir, { recursive: true, force: true }); resolve(); });
    }),
  };
}
