// The HTTP client against real servers on 127.0.0.1: an ordinary http.server and a scripted
// hostile one (http_fixture_server.py). Results, bodies and the request as it reaches the server.

#include "server/http/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/loopback_socket.h"
#include "tests/script/http_fixture_servers.h"

namespace velt {
namespace {

// Each case is a URL without a scheme, with either the error SplitHttpUrl must return or the host,
// port and path it must fill in; a missing port reads as 80 and a missing path as "/". In
// "h/x:1/y" the first slash ends the host, so the colon after it belongs to the path and the port
// stays 80. A path of 2047 characters ("/" plus 2046) passes, and one character more fails with
// HTTP_ERROR_SEND.
TEST(HttpUrl, SplitsHostPortAndPath) {
    struct Case {
        std::string url;
        HttpError error;
        std::string host;
        uint16_t port;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"example.com", HTTP_ERROR_NONE, "example.com", 80, "/"},
        {"example.com:8080/a?b=c", HTTP_ERROR_NONE, "example.com", 8080, "/a?b=c"},
        {"h/x:1/y", HTTP_ERROR_NONE, "h", 80, "/x:1/y"},
        {":80/x", HTTP_ERROR_RESOLVE, "", 80, ""},
        {"a b/", HTTP_ERROR_RESOLVE, "", 80, ""},
        {"h:0/", HTTP_ERROR_CONNECT, "", 80, ""},
        {"h:abc/", HTTP_ERROR_CONNECT, "", 80, ""},
        {"h:70000/", HTTP_ERROR_CONNECT, "", 80, ""},
        {"h/a\r\nX-Injected: 1", HTTP_ERROR_SEND, "", 80, ""},
        {std::string(257, 'h') + "/", HTTP_ERROR_SEND, "", 80, ""},
        {"h/" + std::string(2047, 'p'), HTTP_ERROR_SEND, "", 80, ""},
        {"h/" + std::string(2046, 'p'), HTTP_ERROR_NONE, "h", 80, "/" + std::string(2046, 'p')},
    };
    for (const Case& c : cases) {
        HttpTarget t;
        EXPECT_EQ(SplitHttpUrl(c.url, t), c.error) << c.url;
        // The target is only compared when splitting succeeds; on an error its contents are not
        // checked.
        if (c.error != HTTP_ERROR_NONE) continue;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
}

// Fixture for the tests that talk to the fixture servers: each test gets its own servers_, and
// SetUp stops the test before its body runs unless both servers report ready.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(servers_.Ready()); }
    test::HttpFixtureServers servers_;
};

// The request line and the set of header lines the server received, and what followed them.
struct ReceivedRequest {
    std::string requestLine;
    std::set<std::string> headers;
    std::string body;
};

// Splits at the first blank line: the first line is the request line, each later line becomes one
// set entry (so order and duplicates are not checked), and trailing CRs are removed. With no blank
// line, end is npos, so the whole input is the head and the body stays empty.
ReceivedRequest Parse(const std::string& raw) {
    ReceivedRequest r;
    const size_t end = raw.find("\r\n\r\n");
    std::istringstream head(raw.substr(0, end));
    std::getline(head, r.requestLine);
    if (!r.requestLine.empty() && r.requestLine.back() == '\r') r.requestLine.pop_back();
    for (std::string line; std::getline(head, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        r.headers.insert(line);
    }
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    return r;
}

// The hostile server's /echo-request replies with the raw request it read, so Parse(Body()) shows
// the request exactly as it arrived.
TEST_F(HttpClientTest, SendsHttp10RequestsWithItsHeaders) {
    HttpClient get;
    ASSERT_EQ(get.ProcessRequest(HTTP_GET, servers_.Hostile("/echo-request?a=1"), "", "ref.example"),
              HTTP_ERROR_NONE);
    const ReceivedRequest g = Parse(get.Body());
    EXPECT_EQ(g.requestLine, "GET /echo-request?a=1 HTTP/1.0");
    EXPECT_EQ(g.headers, (std::set<std::string>{"Accept: */*", "User-Agent: VELT/0.3",
                                                "Referer: http://ref.example", "Host: 127.0.0.1"}));
    EXPECT_EQ(g.body, "");

    HttpClient post;
    ASSERT_EQ(post.ProcessRequest(HTTP_POST, servers_.Hostile("/echo-request"), "a=1&b=two", "ref.example"),
              HTTP_ERROR_NONE);
    const ReceivedRequest p = Parse(post.Body());
    EXPECT_EQ(p.requestLine, "POST /echo-request HTTP/1.0");
    EXPECT_EQ(p.headers,
              (std::set<std::string>{"Accept: */*", "User-Agent: VELT/0.3", "Referer: http://ref.example",
                                     "Host: 127.0.0.1", "Content-Type: application/x-www-form-urlencoded",
                                     "Content-Length: 9"}));
    EXPECT_EQ(p.body, "a=1&b=two");
}

// Every case runs at the same time on its own thread, so the slow and silent servers do not add
// up. The results are checked only after all threads have joined.
TEST_F(HttpClientTest, EveryServerBehaviourEndsWithItsResultWithinTheTimeout) {
    struct Case {
        int32_t type;
        std::string url;
        std::string data;
        int32_t error;
        int32_t status;
        std::string body;
        int32_t contentType;
        bool endsByTimeout = false;  // only a time-out ends the exchange
    };
    // Bound and never listened on, for the whole test: refused, and nobody else can listen there.
    const test::LoopbackSocket closedPort(SOCK_STREAM);
    // The bound port is held until the test ends, which keeps the connection refused for the whole
    // run.
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort.port) + "/";
    const std::vector<Case> cases = {
        {HTTP_GET, servers_.Web("/hello"), "", 0, 200, "hello world", HTTP_CONTENT_TEXT_PLAIN},
        {HTTP_GET, servers_.Web("/html"), "", 0, 200, "<p>hi</p>", HTTP_CONTENT_TEXT_HTML},
        {HTTP_GET, servers_.Web("/octet"), "", 0, 200, "abc", HTTP_CONTENT_OTHER},
        {HTTP_GET, servers_.Web("/missing"), "", 0, 404, "not here", HTTP_CONTENT_TEXT_PLAIN},
        {HTTP_HEAD, servers_.Web("/hello"), "", 0, 200, "", HTTP_CONTENT_TEXT_PLAIN},
        {HTTP_POST, servers_.Web("/echo"), "k=v&x=%20", 0, 200, "k=v&x=%20", HTTP_CONTENT_TEXT_PLAIN},
        {HTTP_POST, servers_.Web("/echo"), std::string(kHttpMaxPostData, 'd'), 0, 200,
         std::string(kHttpMaxPostData, 'd'), HTTP_CONTENT_TEXT_PLAIN},
        {HTTP_GET, servers_.Web("/sized/1048000"), "", 0, 200, std::string(1048000, 'x'),
         HTTP_CONTENT_TEXT_PLAIN},
        {HTTP_GET, servers_.Hostile("/length-then-open"), "", 0, 200, "0123456789", HTTP_CONTENT_TEXT_HTML},
        {HTTP_GET, servers_.Hostile("/no-length"), "", 0, 200, "abc", HTTP_CONTENT_TEXT_HTML},
        {HTTP_GET, servers_.Hostile("/silent"), "", HTTP_ERROR_BAD_RESPONSE, 0, "", 0, true},
        {HTTP_GET, servers_.Hostile("/drip"), "", HTTP_ERROR_BAD_RESPONSE, 0, "", 0, true},
        {HTTP_GET, servers_.Hostile("/reset"), "", HTTP_ERROR_BAD_RESPONSE, 0, "", 0},
        {HTTP_GET, servers_.Hostile("/empty"), "", HTTP_ERROR_BAD_RESPONSE, 0, "", 0},
        {HTTP_GET, servers_.Hostile("/bad-status"), "", HTTP_ERROR_BAD_RESPONSE, 0, "", 0},
        {HTTP_GET, servers_.Hostile("/endless-headers"), "", HTTP_ERROR_TOO_LARGE, 0, "", 0},
        {HTTP_GET, servers_.Hostile("/huge-length"), "", HTTP_ERROR_TOO_LARGE, 0, "", 0},
        {HTTP_GET, servers_.Hostile("/over-cap"), "", HTTP_ERROR_TOO_LARGE, 0, "", 0},
        {HTTP_GET, closed, "", HTTP_ERROR_CONNECT, 0, "", 0},
        // A label longer than 63 characters fails in the resolver itself: no query leaves the machine.
        {HTTP_GET, std::string(64, 'a') + ".invalid/", "", HTTP_ERROR_RESOLVE, 0, "", 0},
        // Requests that cannot be sent as asked are not sent at all.
        {HTTP_POST, servers_.Web("/echo"), std::string(kHttpMaxPostData + 1, 'd'), HTTP_ERROR_SEND, 0, "", 0},
        {7, servers_.Web("/hello"), "", HTTP_ERROR_SEND, 0, "", 0},
    };
    // Short time-outs only where one must end the exchange; elsewhere patient ones, so that a slow
    // machine never turns an answer into a time-out.
    const HttpTimeouts impatient{60000, 1, 4000};
    // Of the three values, only the middle one differs between the two sets: 1 here against 60 in
    // impatient.
    const HttpTimeouts patient{60000, 60, 60000};
    struct Outcome {
        // The -1 defaults stay in place if a thread never stores its result.
        int32_t error = -1, status = -1, contentType = -1;
        std::string body;
        double seconds = 0;
    };
    // The vector is sized before any thread starts and never grows. Each thread writes only its
    // own element, so the threads share no written state.
    std::vector<Outcome> outcomes(cases.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The lambda captures i by value because the loop variable changes while the threads are
        // still running. Everything else is captured by reference and outlives the threads through
        // the joins below.
        threads.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            // Only cases that must end by a time-out get the impatient limits.
            HttpClient client(nullptr, cases[i].endsByTimeout ? impatient : patient);
            Outcome& o = outcomes[i];
            o.error = client.ProcessRequest(cases[i].type, cases[i].url, cases[i].data, "localhost");
            o.status = client.Status();
            o.body = client.Body();
            o.contentType = client.ContentType();
            o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        // URLs are cut to 80 characters to keep failure messages short.
        SCOPED_TRACE(c.url.substr(0, 80));
        EXPECT_EQ(o.error, c.error);
        // The bodies are compared with == so that a mismatch reports only the size, not a body of
        // up to 1048000 bytes.
        EXPECT_TRUE(o.body == c.body) << "body of " << o.body.size() << " bytes";
        // Status and content type are only checked on success; after an error they are not
        // compared.
        if (c.error == HTTP_ERROR_NONE) {
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.contentType, c.contentType);
        }
        // Generous: a bounded timeout, not the exchange's speed, is what this checks (the drip
        // alone would last five minutes).
        if (c.endsByTimeout) {
            // The exchange must end within the total time-out plus 60 seconds of slack. With
            // impatient's totalMs of 4000 that is 4 + 60 = 64 seconds.
            EXPECT_LT(o.seconds, impatient.totalMs / 1000.0 + 60.0);
        }
    }
}

}  // namespace
}  // namespace velt
