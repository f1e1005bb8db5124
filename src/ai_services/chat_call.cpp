/*
 * Turns a prompt into an HTML page through a chat completion. The first request asks for a stream;
 * send passes the arriving bytes either to the SSE reader, whose events read_event gathers in a
 * StreamState, or into a raw buffer. from_stream or from_body then decides whether the answer is
 * usable, and page_from cuts the HTML out of it. If the status refuses streaming, the request is
 * sent once more in plain form with a new Attempt. Nothing but the constant system text is shared
 * between calls.
 */
#include "ai_services/chat_call.hpp"

#include "ai_services/html_extract.hpp"
#include "ai_services/sse_reader.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

// The model may not obey this, so page_from still runs the extraction on every accepted answer.
const std::string kSystemText =
    "你是一个专业的网页生成助手。请只返回纯 HTML 代码，不要任何解释，也不要使用 Markdown "
    "代码块标记（例如 ```html）。直接从 <!DOCTYPE html> 开始输出 HTML，<head> 中必须包含 "
    "<meta charset=\"UTF-8\">，所有中文内容都使用 UTF-8 编码。";

// What a streamed answer has delivered so far.
struct StreamState {
    std::string content;
    // Counted in characters, not bytes: a piece "网页" adds 2 here and 6 bytes to content.
    std::size_t chars = 0;
    bool done = false;      // "[DONE]" arrived
    bool finished = false;  // a choice gave its finish_reason
    bool any_choices = false;
    // Stays null until an event brings a usage object; a later one replaces it.
    Json usage;
    std::string error;  // an error the provider reported inside the stream
};

struct Attempt {
    TransferResult transfer;
    bool streamed = false;  // the answer came as server-sent events
    // Set by the callback in send when max_answer_bytes is passed; the flag of the same name in
    // transfer belongs to timeouts.max_bytes.
    bool too_large = false;
    std::string raw;  // the body of an answer that did not stream
    StreamState stream;
};

// Case is ignored and only the start compared, so "Text/Event-Stream; charset=utf-8" matches too.
bool is_event_stream(const std::string& content_type) {
    return text::starts_with(text::lower_ascii(content_type), "text/event-stream");
}

// Folds one event into the state. The first error is kept, so a later one cannot hide the cause;
// text may still be added afterwards, but from_stream rejects the answer.
void read_event(std::string_view data, StreamState& s, const OnProgress& on_progress) {
    // The end marker is not JSON, so it has to be recognised before parsing.
    if (data == "[DONE]") {
        s.done = true;
        return;
    }
    auto chunk = json::try_parse(data);
    if (!chunk || !chunk->is_object()) {
        if (s.error.empty()) s.error = "流式数据无法解析: " + text::left(data, 200);
        return;
    }
    // A null "error" field is not a failure; the event is read on.
    if (auto e = chunk->find("error"); e != chunk->end() && !e->is_null()) {
        if (s.error.empty()) s.error = "服务端报告错误: " + json::dump(*e, -1);
        return;
    }
    // Read before the choices test, because a usage event may come with an empty choices array and
    // would otherwise be dropped by the return below.
    if (auto u = chunk->find("usage"); u != chunk->end() && u->is_object()) s.usage = *u;
    auto choices = chunk->find("choices");
    if (choices == chunk->end() || !choices->is_array() || choices->empty()) return;
    s.any_choices = true;
    const Json& first = (*choices)[0];
    if (!first.is_object()) return;
    if (auto delta = first.find("delta"); delta != first.end() && delta->is_object()) {
        if (auto c = delta->find("content"); c != delta->end() && c->is_string()) {
            const auto& piece = c->get_ref<const std::string&>();
            if (!piece.empty()) {
                s.content += piece;
                s.chars += text::length(piece);
                // The callback gets the whole text so far, not just the new piece.
                if (on_progress) on_progress(s.content, s.chars);
            }
        }
    }
    // Chunks before the last carry a null finish_reason, so only a non-null value marks the end.
    if (auto f = first.find("finish_reason"); f != first.end() && !f->is_null()) s.finished = true;
}

Attempt send(AiSession& session, const std::string& url, const std::string& key,
             const std::string& body, const ChatSettings& settings, const OnProgress& on_progress) {
    Attempt a;
    std::size_t received = 0;
    bool status_logged = false;
    SseReader sse([&](std::string_view data) { read_event(data, a.stream, on_progress); });
    a.transfer = session.post_json(
        url, key, body, settings.timeouts, [&](const ResponseHead& head, std::string_view piece) {
            // The status is logged with the first piece of the body; an answer with an empty body
            // never gets here and is logged after the transfer.
            if (!status_logged) {
                log::line("[RESP] AI API响应状态码: " + std::to_string(head.status));
                status_logged = true;
            }
            // Counts bytes as sent, event framing included. With the default of 32u << 20, an
            // answer of exactly 33554432 bytes passes; the piece that goes beyond it is dropped
            // and stops the transfer.
            received += piece.size();
            if (received > settings.max_answer_bytes) {
                a.too_large = true;
                return false;
            }
            // The status counts as well as the type: an error answer labelled as an event stream
            // goes into raw, where the caller finds its text for the log.
            a.streamed = head.status == 200 && is_event_stream(head.content_type);
            if (a.streamed)
                sse.feed(piece);
            else
                a.raw.append(piece);
            return true;
        });
    if (!status_logged && a.transfer.ok)
        log::line("[RESP] AI API响应状态码: " + std::to_string(a.transfer.head.status));
    sse.finish();
    return a;
}

// Statuses with which a provider says it does not take this form of request.
bool refuses_streaming(long status) {
    // Other errors, such as 401, 429 or 500, are not listed, so they are reported without a second
    // request.
    return status == 400 || status == 404 || status == 405 || status == 406 || status == 415 ||
           status == 422 || status == 501;
}

std::optional<std::string> page_from(const std::string& content) {
    log::line("[MSG] AI 原始响应长度: " + std::to_string(text::length(content)) + " 字符");
    std::string html = extract_html_from_response(content);
    log::line("[OK] 提取后 HTML 长度: " + std::to_string(text::length(html)) + " 字符");
    return html;
}

std::optional<std::string> failed(const std::string& why) {
    log::line("[ERR] call_ai_model_for_html 异常: " + why);
    return std::nullopt;
}

std::optional<std::string> from_stream(const StreamState& s) {
    // A reported error outweighs any text that arrived before it.
    if (!s.error.empty()) return failed(s.error);
    // Either sign of the end is enough, "[DONE]" or a finish_reason. With neither, the text may be
    // half a page and is not passed on.
    if (!s.done && !s.finished) return failed("流式响应在结束前中断");
    log::line("[OK] AI API调用成功");
    if (!s.usage.is_null()) log::line("[STATS] token 使用: " + json::dump(s.usage, -1));
    if (!s.any_choices) {
        log::line("[ERR] AI 响应中没有 choices");
        return std::nullopt;
    }
    return page_from(s.content);
}

std::optional<std::string> from_body(const std::string& raw) {
    std::string error;
    auto answer = json::try_parse(raw, &error);
    if (!answer) return failed("响应不是有效的 JSON: " + error);
    if (!answer->is_object()) return failed("响应不是 JSON 对象");
    log::line("[OK] AI API调用成功");
    if (auto u = answer->find("usage"); u != answer->end() && !u->is_null())
        log::line("[STATS] token 使用: " + json::dump(*u, -1));
    auto choices = answer->find("choices");
    if (choices == answer->end() || !choices->is_array() || choices->empty()) {
        log::line("[ERR] AI 响应中没有 choices");
        return std::nullopt;
    }
    const Json& first = (*choices)[0];
    // contains must be asked first: operator[] on a const object requires that the key exists.
    const Json* message =
        first.is_object() && first.contains("message") ? &first["message"] : nullptr;
    if (!message || !message->is_object()) return failed("响应中缺少 message");
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return failed("响应中缺少 message.content");
    return page_from(content->get<std::string>());
}

}  // namespace

const std::string& chat_system_text() {
    return kSystemText;
}

Json chat_request_body(const std::string& prompt, const std::string& model, bool stream) {
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", kSystemText}},
                                    Json{{"role", "user"}, {"content", prompt}}});
    body["max_tokens"] = kChatMaxTokens;
    body["temperature"] = kChatTemperature;
    // Left out rather than set to false, so the plain request does not mention streaming at all.
    if (stream) body["stream"] = true;
    return body;
}

std::optional<std::string> call_ai_model_for_html(
    const std::string& prompt, const std::string& model, const std::string& base_url,
    const std::string& api_key, const ChatSettings& settings, const OnProgress& on_progress) {
    log::line("--- 进入 call_ai_model_for_html ---");
    // base_url must come without a trailing slash: "/v1" gives "/v1/chat/completions".
    const std::string url = base_url + "/chat/completions";
    std::string body = json::dump(chat_request_body(prompt, model, true), -1);
    auto session = create_ai_analyzer();
    if (!session) return failed("无法创建 AI 会话");
    log::line("[SEND] 发送请求至: " + url);
    log::line("[BODY] 请求体摘要: " + text::left(body, 200) + "...");

    Attempt a = send(*session, url, api_key, body, settings, on_progress);
    // Only a completed exchange has a status to judge; a connection failure or a stopped transfer
    // is not retried. Each of the two attempts has the full timeouts to itself.
    if (a.transfer.ok && refuses_streaming(a.transfer.head.status)) {
        log::line("[WARN] 服务不接受流式请求（状态码 " + std::to_string(a.transfer.head.status) +
                  "），改用普通请求");
        body = json::dump(chat_request_body(prompt, model, false), -1);
        a = send(*session, url, api_key, body, settings, on_progress);
    }
    // Tested before transfer.ok, so that the size is given as the reason whatever the transfer
    // says about having been stopped.
    if (a.too_large)
        return failed("AI 响应过大（超过 " + std::to_string(settings.max_answer_bytes) + " 字节）");
    if (!a.transfer.ok) return failed(a.transfer.error);
    const long status = a.transfer.head.status;
    if (status != 200) {
        log::line("[ERR] AI API请求失败，状态码 " + std::to_string(status));
        // raw holds the body here, since an answer counts as streamed only with status 200.
        log::line("响应内容: " + text::left(a.raw, 500));
        return std::nullopt;
    }
    return a.streamed ? from_stream(a.stream) : from_body(a.raw);
}

}  // namespace tv::ai_services
