#include "socket/test_cert.hpp"

#include "core/self_signed_cert.hpp"
#include "socket/program_fixture.hpp"

namespace tv::sockettest {

// The program's own certificate maker, for a day: the tests check TLS, not the maker.
TestCert make_self_signed_cert() {
    core::PemPair pair = core::make_self_signed_pem({}, 24 * 3600);
    return {std::move(pair.cert_pem), std::move(pair.key_pem)};
}

void install_cert(const TestCert& cert, const std::filesystem::path& folder) {
    write_file(folder / "cert.pem", cert.cert_pem);
    write_file(folder / "key.pem", cert.key_pem);
}

}  // namespace tv::sockettest
