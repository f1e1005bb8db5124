// A RESTinio server on asio, cross-built like the program will be: it answers on
// 127.0.0.1:<port> until GET /stop arrives (or 120 s pass), so a script can ask it with curl
// under Wine. GET /hello answers a fixed Chinese text; GET /file sends the file named on the
// command line through RESTinio's sendfile (TransmitFile on Windows).
#include <restinio/all.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: http_check <port> <file to send>\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const std::string file = argv[2];
    std::promise<void> stop;
    auto stopped = stop.get_future();
    auto handler = [&](restinio::request_handle_t req) {
        if (req->header().path() == "/hello") {
            return req->create_response()
                .append_header(restinio::http_field::content_type, "text/plain; charset=utf-8")
                .set_body("你好，Windows")
                .done();
        }
        if (req->header().path() == "/file") {
            return req->create_response()
                .append_header(restinio::http_field::content_type, "application/octet-stream")
                .set_body(restinio::sendfile(file))
                .done();
        }
        if (req->header().path() == "/stop") {
            auto status = req->create_response().set_body("stopping").done();
            stop.set_value();
            return status;
        }
        return restinio::request_rejected();
    };
    try {
        auto server = restinio::run_async(restinio::own_io_context(),
                                          restinio::server_settings_t<>{}
                                              .address("127.0.0.1")
                                              .port(port)
                                              .request_handler(handler),
                                          2);
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
        if (stopped.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            std::printf("no stop request in 120 s\n");
            return 1;
        }
        // Let the answer to /stop leave before the server closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server->stop();
        server->wait();
    } catch (const std::exception& e) {
        std::printf("server failed: %s\n", e.what());
        return 1;
    }
    std::printf("stopped\n");
    return 0;
}
