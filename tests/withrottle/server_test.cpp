// The socket server: line framing, the limits that keep bad clients from harming the
// console, and the descriptors that wake the platform's waits.
#include "withrottle/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "phoneclient.h"
#include "platform/files.h"

namespace withrottle {
namespace {

struct Recorder : Handler {
  Server* server = nullptr;
  std::vector<int> ids, gone;
  std::vector<std::string> received_;
  void connected(int id) override {
    ids.push_back(id);
    server->send(id, "VN2.0");
  }
  void received(int, const std::string& line) override { received_.push_back(line); }
  void disconnected(int id) override { gone.push_back(id); }
  bool served() override { return true; }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_.server = &server_;
    std::string why;
    ASSERT_TRUE(server_.listen({"127.0.0.1", 0}, why)) << why;
  }
  // Serves until the condition holds (loopback is quick; a bound keeps a fault finite).
  bool serveuntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      std::vector<pollfd> fds;
      server_.fds(fds);
      poll(fds.data(), fds.size(), 10);
      server_.serve();
    }
    return done();
  }
  Recorder handler_;
  Server server_{handler_};
};

TEST_F(ServerTest, APortInUseIsRefused) {
  Recorder other;
  Server second(other);
  std::string why;
  EXPECT_FALSE(second.listen({"127.0.0.1", server_.port()}, why));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
}

TEST_F(ServerTest, LinesEndInLfCrOrCrLf) {
  PhoneClient phone(server_.port());
  ASSERT_TRUE(serveuntil([&] { return handler_.ids.size() == 1; }));
  EXPECT_TRUE(serveuntil([&] { return phone.has("VN2.0"); }));
  phone.raw("NPixel\r\nHUabc\n*\rMT+S3<;>S3");
  phone.raw("\r\n\n\r");
  EXPECT_TRUE(serveuntil([&] { return handler_.received_.size() == 4; }));
  EXPECT_EQ(handler_.received_, (std::vector<std::string>{"NPixel", "HUabc", "*", "MT+S3<;>S3"}));
}

TEST_F(ServerTest, AnOverlongLineIsDroppedWholeAndTheNextOneCounts) {
  PhoneClient phone(server_.port());
  phone.raw(std::string(3 * Server::MAXLINE, 'V'));
  phone.raw(std::string(100, '\x80') + "\nMTAS3<;>V1\n");
  EXPECT_TRUE(serveuntil([&] { return handler_.received_.size() == 1; }));
  EXPECT_EQ(handler_.received_, std::vector<std::string>{"MTAS3<;>V1"});
  EXPECT_TRUE(handler_.gone.empty());
}

// A line a little over the limit, with its end, comes in one read: it is dropped too.
TEST_F(ServerTest, AnOverlongLineInOneReadIsDroppedToo) {
  PhoneClient phone(server_.port());
  phone.raw(std::string(Server::MAXLINE + 100, 'V') + "\nMTAS3<;>V1\n");
  EXPECT_TRUE(serveuntil([&] { return !handler_.received_.empty(); }));
  EXPECT_EQ(handler_.received_, std::vector<std::string>{"MTAS3<;>V1"});
}

TEST_F(ServerTest, TheSeventeenthPhoneIsToldAndClosed) {
  std::vector<std::unique_ptr<PhoneClient>> phones;
  for (size_t i = 0; i < Server::MAXCLIENTS; ++i)
    phones.push_back(std::make_unique<PhoneClient>(server_.port()));
  ASSERT_TRUE(serveuntil([&] { return server_.clients() == Server::MAXCLIENTS; }));
  PhoneClient late(server_.port());
  serveuntil([&] { return late.has("HMNo room: vurida serves 16 phones at once"); });
  EXPECT_TRUE(late.has("HMNo room: vurida serves 16 phones at once"));
  EXPECT_TRUE(late.closedbyserver());
  EXPECT_EQ(server_.clients(), Server::MAXCLIENTS);
  phones.pop_back();  // one leaves: the next one gets in
  ASSERT_TRUE(serveuntil([&] { return server_.clients() == Server::MAXCLIENTS - 1; }));
  PhoneClient next(server_.port());
  EXPECT_TRUE(serveuntil([&] { return next.has("VN2.0"); }));
}

// A phone that never reads: the kernel's buffers fill, then the server's own bounded
// queue, and the phone is dropped; the others go on.
TEST_F(ServerTest, APhoneThatNeverReadsIsDropped) {
  PhoneClient deaf(server_.port());
  PhoneClient other(server_.port());
  ASSERT_TRUE(serveuntil([&] { return handler_.ids.size() == 2; }));
  const std::string line(200, 'x');
  for (size_t sent = 0; sent < 4 * Server::MAXOUTPUT && handler_.gone.empty(); sent += 200) {
    server_.send(handler_.ids[0], line);
    server_.serve();
  }
  EXPECT_EQ(handler_.gone, std::vector<int>{handler_.ids[0]});
  EXPECT_EQ(server_.clients(), 1u);
  EXPECT_TRUE(serveuntil([&] { return other.has("VN2.0"); }));
}

TEST_F(ServerTest, OutputIsWaitedForOnlyWhileQueued) {
  PhoneClient phone(server_.port());
  ASSERT_TRUE(serveuntil([&] { return server_.clients() == 1; }));
  std::vector<pollfd> fds;
  server_.fds(fds);
  ASSERT_EQ(fds.size(), 2u);  // the listener and the phone
  EXPECT_EQ(fds[1].events, POLLIN);
  server_.send(handler_.ids[0], "PPA1");
  fds.clear();
  server_.fds(fds);
  EXPECT_EQ(fds[1].events, POLLIN | POLLOUT);
}

TEST_F(ServerTest, AClosedPhoneIsGone) {
  PhoneClient phone(server_.port());
  ASSERT_TRUE(serveuntil([&] { return server_.clients() == 1; }));
  phone.close();
  EXPECT_TRUE(serveuntil([&] { return handler_.gone.size() == 1; }));
  EXPECT_EQ(server_.clients(), 0u);
}

// Out of descriptors: the waiting phone is refused at once rather than left to keep
// every wait of the console awake, and a file can still be saved (the setup file at
// quit). Once descriptors are free, phones are served again.
TEST_F(ServerTest, OutOfDescriptorsAPhoneIsRefusedAndAFileIsStillSaved) {
  server_.serve();  // served once before, as in any run (and the sanitizers' checks,
                    // which need descriptors of their own the first time, are done)
  PhoneClient waiting(server_.port());
  ASSERT_TRUE(waiting.connected());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> used;
  for (int fd; (fd = dup(0)) >= 0;) used.push_back(fd);
  std::vector<pollfd> fds;
  server_.fds(fds);
  ASSERT_EQ(poll(fds.data(), 1, 1000), 1);  // the listener: a connection waits
  server_.serve();
  EXPECT_TRUE(waiting.closedbyserver());
  EXPECT_TRUE(waiting.has("HMNo room: vurida has no descriptor free for a phone"));
  EXPECT_EQ(poll(fds.data(), 1, 0), 0);  // nothing left to wake the waits
  const std::string file = testing::TempDir() + "reserve.txt";
  std::string why;
  EXPECT_TRUE(platform::savefile(file, [](std::FILE* f) { return std::fputs("kept", f) >= 0; }, why))
      << why;
  EXPECT_LT(dup(0), 0);  // the reserve is taken again
  for (int fd : used) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  PhoneClient later(server_.port());
  EXPECT_TRUE(serveuntil([&] { return handler_.ids.size() == 1; }));
  unlink(file.c_str());
}

}  // namespace
}  // namespace withrottle
