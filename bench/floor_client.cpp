// The floor for a card's poll: the same POST to /get_data the client's cards send, each on a new
// TCP connection, through OpenSSL alone (no toolkit, no event loop). One SSL_CTX for the whole
// run; every connection offers the session the previous one received, so each handshake after
// the first is a resumption, as the client's are. The peer's certificate is verified against the
// given CA and its address, as the client verifies it.
//
//   floor_client --service https://127.0.0.1:PORT --ca-cert FILE [--user U --password P]
//                [--rate R] [--seconds S] [--device SERIAL] [--watch-pid PID]
//
// Logs in once (POST /api/login), then sends R requests a second, one after the other, for S
// seconds, and prints the CPU time of this process per request and as a share of one core.
// Builds for Linux and, with MinGW against a Windows OpenSSL, for Windows.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) {
    closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) {
    close(s);
}
#endif

// After the system's headers (winsock2.h before windows.h).
#include "process_cpu.h"

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string caFile;
    std::string user = "demo";
    std::string password = "velmora-demo";
    std::string device = "VSM-1001";
    double rate = 10;
    double seconds = 30;
    long watchPid = 0; // another process whose CPU counts too (wineserver under Wine)
};

bool parseService(const std::string &url, Options &options) {
    const std::string scheme = "https://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::string rest = url.substr(scheme.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return false;
    options.host = rest.substr(0, colon);
    options.port = std::atoi(rest.c_str() + colon + 1);
    return options.port > 0 && options.port < 65536;
}

Socket connectTo(const Options &options) {
    const Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket)
        return kNoSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(options.port));
    if (inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1 ||
        connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    // The client's socket sends its request in one segment too.
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return s;
}

// One POST on a new connection: the status line's code and the body, or -1 on any failure.
// `session` is offered for resumption and replaced by the newest one the server sent.
int post(SSL_CTX *context, SSL_SESSION *&session, const Options &options, const std::string &path,
         const std::string &headers, const std::string &body, std::string *answerBody,
         bool *reused = nullptr) {
    const Socket s = connectTo(options);
    if (s == kNoSocket)
        return -1;
    SSL *ssl = SSL_new(context);
    int status = -1;
    SSL_set_fd(ssl, static_cast<int>(s));
    // The address is checked against the certificate's subjectAltName, as a browser would.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), options.host.c_str());
    if (session)
        SSL_set_session(ssl, session);
    if (SSL_connect(ssl) == 1) {
        if (reused)
            *reused = SSL_session_reused(ssl) == 1;
        const std::string request =
            "POST " + path + " HTTP/1.1\r\nHost: " + options.host + ":" +
            std::to_string(options.port) + "\r\nAccept-Encoding: identity\r\n" + headers +
            "Content-Type: application/json; charset=UTF-8\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        if (SSL_write(ssl, request.data(), int(request.size())) == int(request.size())) {
            std::string answer;
            char buffer[16384];
            for (;;) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                answer.append(buffer, std::size_t(n));
            }
            if (answer.compare(0, 9, "HTTP/1.1 ") == 0 && answer.size() >= 12)
                status = std::atoi(answer.c_str() + 9);
            const std::size_t end = answer.find("\r\n\r\n");
            if (answerBody && end != std::string::npos)
                *answerBody = answer.substr(end + 4);
        }
        // A TLS 1.3 ticket comes after the handshake: the newest is taken once the answer is in.
        if (SSL_SESSION *received = SSL_get1_session(ssl)) {
            if (session)
                SSL_SESSION_free(session);
            session = received;
        }
        SSL_shutdown(ssl);
    } else {
        ERR_print_errors_fp(stderr);
    }
    SSL_free(ssl);
    closeSocket(s);
    return status;
}

std::string tokenOf(const std::string &body) {
    const std::size_t key = body.find("\"token\"");
    if (key == std::string::npos)
        return {};
    const std::size_t open = body.find('"', body.find(':', key) + 1);
    const std::size_t close = body.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos
               ? std::string()
               : body.substr(open + 1, close - open - 1);
}

int usage() {
    std::fprintf(stderr,
                 "usage: floor_client --service https://HOST:PORT --ca-cert FILE [--user U]"
                 " [--password P] [--rate R] [--seconds S] [--device SERIAL] [--watch-pid PID]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[]) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--service") {
            if (!parseService(value, options))
                return usage();
        } else if (name == "--ca-cert") {
            options.caFile = value;
        } else if (name == "--user") {
            options.user = value;
        } else if (name == "--password") {
            options.password = value;
        } else if (name == "--device") {
            options.device = value;
        } else if (name == "--rate") {
            options.rate = std::atof(value.c_str());
        } else if (name == "--watch-pid") {
            options.watchPid = std::atol(value.c_str());
        } else if (name == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else {
            return usage();
        }
    }
    if (options.port == 0 || options.caFile.empty() || options.rate <= 0)
        return usage();
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
#endif

    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    // Sessions are kept by hand (one, the newest), not in the context's cache.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_SESSION *session = nullptr;

    std::string body;
    const int loggedIn = post(context, session, options, "/api/login", "",
                              "{\"username_or_email\":\"" + options.user + "\",\"password\":\"" +
                                  options.password + "\"}",
                              &body);
    const std::string token = tokenOf(body);
    if (loggedIn != 200 || token.empty()) {
        std::fprintf(stderr, "floor_client: login failed (%d)\n", loggedIn);
        return 1;
    }
    const std::string headers = "x-access-token: " + token + "\r\n";
    const std::string request = "{\"device_id\":\"" + options.device + "\",\"rango\":1}";

    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / options.rate));
    const auto requests = static_cast<long>(options.rate * options.seconds);
    long answered = 0, resumed = 0;
    const double cpuBefore = ProcessCpu::self();
    const double watchedBefore =
        options.watchPid ? ProcessCpu::ofLinuxProcess(options.watchPid) : 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < requests; ++i) {
        std::this_thread::sleep_until(start + i * period);
        bool reused = false;
        if (post(context, session, options, "/get_data", headers, request, nullptr, &reused) == 200)
            ++answered;
        resumed += reused ? 1 : 0;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpu::self() - cpuBefore;
    const double watched =
        options.watchPid ? ProcessCpu::ofLinuxProcess(options.watchPid) - watchedBefore : 0;
    std::printf("floor: %ld requests, %ld answered 200, %ld resumed, %.1f s: CPU %.3f s, %.3f ms "
                "per request, %.2f %% of one core\n",
                requests, answered, resumed, wall, cpu,
                requests ? 1000.0 * cpu / double(requests) : 0.0, 100.0 * cpu / wall);
    if (options.watchPid && requests)
        std::printf("floor: process %ld: CPU %.2f s, %.3f ms per request; together %.3f ms per "
                    "request\n",
                    options.watchPid, watched, 1000.0 * watched / double(requests),
                    1000.0 * (cpu + watched) / double(requests));
    std::fflush(stdout);
    if (session)
        SSL_SESSION_free(session);
    SSL_CTX_free(context);
    return answered == requests ? 0 : 1;
}
