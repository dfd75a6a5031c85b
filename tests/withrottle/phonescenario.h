#pragma once
// Phones on the headless console: scripted phones on loopback and the real operate loop
// with the recording driver.
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "phoneclient.h"
#include "platform/waiters.h"
#include "remote/sessions.h"
#include "support/scenario.h"
#include "withrottle/phones.h"

namespace withrottle {

class PhoneScenario : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    cwd_ = here;
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // the route scripts of the current folder
    std::string why;
    ASSERT_TRUE(phones_.start({"127.0.0.1", 0}, false, why)) << why;
  }
  void TearDown() override {
    phones_.stop();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    Scenario::TearDown();
  }
  // A phone as Engine Driver connects: its id, its name, heartbeat monitoring.
  std::unique_ptr<PhoneClient> phone(const std::string& name) {
    auto p = std::make_unique<PhoneClient>(phones_.port());
    EXPECT_TRUE(p->connected());
    passes(1);  // accepted
    p->send("HU" + name + "-id");
    p->send("N" + name);
    arrived();
    passes(2);
    return p;
  }
  // Sends a line and, once it has arrived, runs the passes that carry it out and write
  // the answers.
  void tell(PhoneClient& p, const std::string& line, int n = 2) {
    p.send(line);
    arrived();
    passes(n);
  }
  // Waits (briefly: loopback) until the server has something to read.
  void arrived() {
    std::vector<pollfd> fds = platform::waiterfds();
    for (pollfd& f : fds) f.events = POLLIN;
    poll(fds.data(), fds.size(), 1000);
  }
  std::string setupbytes() const {
    std::ifstream in(program_ + ".CFG", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string cwd_;
  remote::Sessions layer_;
  Phones phones_{layer_};
};

}  // namespace withrottle
