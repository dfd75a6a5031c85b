// The browsers' server on loopback: the page's files, the WebSocket and its guards.
#include "web/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "pageclient.h"

namespace {

// Keeps what the server hands over, in order.
struct Recorder : web::Handler {
  std::vector<std::string> events;
  void connected(int id) override { events.push_back("connected " + std::to_string(id)); }
  void received(int id, const std::string& text) override {
    events.push_back(std::to_string(id) + ": " + text);
  }
  void disconnected(int id, bool closed) override {
    events.push_back((closed ? "closed " : "gone ") + std::to_string(id));
  }
  void dropped(int id, const std::string& why) override {
    events.push_back(std::to_string(id) + " dropped: " + why);
  }
  void served() override {}
};

struct WebServer : ::testing::Test {
  Recorder handler;
  web::Server server{handler};
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(server.listen({"127.0.0.1", 0}, why)) << why;
  }
  std::unique_ptr<PageClient> page() {
    return std::make_unique<PageClient>(server.port(), [this] { server.serve(); });
  }
  std::unique_ptr<PageClient> socket() {
    auto p = page();
    EXPECT_EQ(p->upgrade("http://" + p->host()), 101);
    return p;
  }
};

TEST_F(WebServer, ServesThePageFilesAndNothingElse) {
  const std::string index = page()->get("/");
  EXPECT_EQ(index.rfind("HTTP/1.1 200", 0), 0u) << index;
  EXPECT_NE(index.find("text/html"), std::string::npos);
  EXPECT_NE(index.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(index.find("<html"), std::string::npos);
  EXPECT_EQ(page()->get("/index.html"), index);
  EXPECT_EQ(page()->get("/app.js").rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(page()->get("/style.css").rfind("HTTP/1.1 200", 0), 0u);
  const std::string icon = page()->get("/favicon.ico");
  EXPECT_EQ(icon.rfind("HTTP/1.1 200", 0), 0u) << icon;
  EXPECT_NE(icon.find("image/svg+xml"), std::string::npos);
  // HEAD: the same headers, no body.
  const std::string head = page()->request("HEAD", "/");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_EQ(head, index.substr(0, index.find("\r\n\r\n") + 4));
  // Refused or closed, never a file.
  for (const char* path : {"/../vurida.CFG", "/index.html/", "/nothing", "/app.js%00"})
    EXPECT_EQ(page()->get(path).find("200 OK"), std::string::npos) << path;
}

// A page opened by a name that is not this machine's (a domain pointed here) is refused
// with a status and a reason a person can read, the page's files and its socket alike;
// a plain GET of the socket's path tells the page what opening it would be told.
TEST_F(WebServer, ARefusalHasAStatusAndAReason) {
  const std::string port = std::to_string(server.port());
  const std::string foreign = "vm.attacker.test:" + port;
  const std::string url = "http://127.0.0.1:" + port + "/";
  for (const char* path : {"/", "/app.js", "/ws"}) {
    const std::string r = page()->request("GET", path, foreign);
    EXPECT_EQ(r.rfind("HTTP/1.1 403", 0), 0u) << path << r;
    EXPECT_NE(r.find("This console accepts pages opened as " + url), std::string::npos) << r;
  }
  auto p = page();
  EXPECT_EQ(p->upgrade("http://" + foreign, foreign), 403);
  EXPECT_NE(p->body().find("This console accepts pages opened as " + url), std::string::npos);
  auto q = page();
  EXPECT_EQ(q->upgrade("http://evil.example"), 403);
  EXPECT_NE(q->body().find("Only the page of this console may open its socket"), std::string::npos);
  EXPECT_EQ(page()->get("/ws").rfind("HTTP/1.1 204", 0), 0u);
}

TEST_F(WebServer, ARequestWithHugeHeadersIsRefused) {
  auto p = page();
  p->raw("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 * web::Server::MAXHEADERS, 'a') +
         "\r\n\r\n");
  EXPECT_TRUE(p->closedbyserver());
}

// Only this server's own page opens the socket: a foreign site's page, a page naming a
// domain that was pointed here, or a request with no Origin at all is refused.
TEST_F(WebServer, TheSocketOpensOnlyForThePageOfThisServer) {
  struct Case {
    std::string origin, host;
    int code;
  };
  const std::string here = page()->host();
  const Case cases[] = {
      {"http://" + here, "", 101},
      {"http://localhost:" + std::to_string(server.port()),
       "localhost:" + std::to_string(server.port()), 101},
      {"http://evil.example", "", 0},
      {"http://evil.example:" + std::to_string(server.port()),
       "evil.example:" + std::to_string(server.port()), 0},
      {"", "", 0},
      {"null", "", 0},
      {"https://" + here, "", 0},
  };
  for (const Case& c : cases) {
    auto p = page();
    const int code = p->upgrade(c.origin, c.host);
    if (c.code == 101)
      EXPECT_EQ(code, 101) << c.origin;
    else
      EXPECT_NE(code, 101) << c.origin;
  }
}

TEST_F(WebServer, MessagesGoBothWays) {
  auto a = socket(), b = socket();
  a->send(R"({"type":"hello"})");
  ASSERT_TRUE(a->until([&] { return handler.events.size() == 3; }));
  EXPECT_EQ(handler.events[2], R"(1: {"type":"hello"})");
  server.send(1, "one");
  server.broadcast("all");
  EXPECT_EQ(a->waitfor("all"), "all");
  EXPECT_EQ(a->messages(), (std::vector<std::string>{"one", "all"}));
  EXPECT_EQ(b->waitfor("all"), "all");
  EXPECT_EQ(b->messages().size(), 1u);
}

TEST_F(WebServer, AMessageInFragmentsArrivesWhole) {
  auto a = socket();
  a->sendframe("{\"type\":", 1, false);
  a->sendframe("\"hello\"}", 0, true);
  ASSERT_TRUE(a->until([&] { return handler.events.size() == 2; }));
  EXPECT_EQ(handler.events.back(), R"(1: {"type":"hello"})");
}

TEST_F(WebServer, OverlongAndBinaryMessagesAreDroppedWithAReasonAndTheNextComes) {
  auto a = socket();
  a->send(std::string(web::Server::MAXMESSAGE + 1, 'x'));
  a->sendframe("\x01\x02", 2);
  a->send("after");
  ASSERT_TRUE(a->until([&] { return handler.events.size() == 4; }));
  ASSERT_EQ(handler.events.size(), 4u);
  EXPECT_EQ(handler.events[1], "1 dropped: Message longer than 4096 bytes");
  EXPECT_EQ(handler.events[2], "1 dropped: Binary messages are not understood");
  EXPECT_EQ(handler.events[3], "1: after");
}

TEST_F(WebServer, AtMostThirtyTwoPagesAndAPlaceIsFreeAgainWhenOneGoes) {
  std::vector<std::unique_ptr<PageClient>> pages;
  for (size_t i = 0; i < web::Server::MAXPAGES; ++i) pages.push_back(socket());
  auto extra = page();
  EXPECT_EQ(extra->upgrade("http://" + extra->host()), 503);
  EXPECT_NE(extra->body().find("At most 32 pages at once"), std::string::npos);
  EXPECT_EQ(page()->get("/ws").rfind("HTTP/1.1 503", 0), 0u);
  pages.front()->close();
  for (int i = 0; i < 50 && server.pages() == web::Server::MAXPAGES; ++i) pages.back()->messages();
  EXPECT_EQ(handler.events.back(), "gone 1");
  socket();
}

// A browser sends the socket's close for a page that is closed; a lost link sends none.
TEST_F(WebServer, AClosedPageIsToldApartFromALostLink) {
  auto closing = socket(), lost = socket();
  closing->sendframe(std::string("\x03\xE9", 2), 8);  // 1001: going away
  EXPECT_TRUE(closing->until([&] { return handler.events.back() == "closed 1"; }));
  lost->close();
  EXPECT_TRUE(closing->until([&] { return handler.events.back() == "gone 2"; }));
}

TEST_F(WebServer, ClosingAPageTellsTheHandlerAndTheBrowser) {
  auto a = socket();
  server.send(1, "last");
  server.close(1);
  EXPECT_TRUE(a->closedbyserver());
  EXPECT_EQ(a->messages(), std::vector<std::string>{"last"});
  EXPECT_EQ(handler.events.back(), "gone 1");
}

TEST_F(WebServer, APageThatReadsNothingIsDroppedRatherThanKeptForever) {
  auto a = socket();
  const std::string big(60000, 'y');
  for (size_t sent = 0; sent < 4 * web::Server::MAXOUTPUT; sent += big.size()) server.send(1, big);
  for (int i = 0; i < 100 && server.pages(); ++i) server.serve();
  EXPECT_EQ(server.pages(), 0u);
}

// Out of descriptors, a waiting browser is refused at once rather than left to keep
// every wait of the console awake; once descriptors are free, browsers are served again.
TEST_F(WebServer, OutOfDescriptorsABrowserIsRefusedRatherThanWaking) {
  server.serve();  // the sanitizer's first look at the handler needs a descriptor
  auto waiting = page();
  ASSERT_TRUE(waiting->connected());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> used;
  for (int fd; (fd = dup(0)) >= 0;) used.push_back(fd);
  std::vector<pollfd> fds;
  server.fds(fds);
  ASSERT_EQ(poll(fds.data(), 1, 1000), 1);  // the listener: a connection waits
  server.serve();
  EXPECT_EQ(poll(fds.data(), 1, 0), 0);  // nothing left to wake the waits
  for (int fd : used) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_NE(waiting->get("/").find("503"), std::string::npos);
  EXPECT_NE(page()->get("/").find("200 OK"), std::string::npos);
}

}  // namespace
