#pragma once
// The HTTP and WebSocket server that browsers connect to. libwebsockets speaks the
// protocols; the listening socket is ours, and every connection it accepts is handed to
// the library, so that the descriptors are known and the server is a waiter of the
// platform: every wait of the console serves it, and nothing runs on a thread. The page's
// files come from memory; one WebSocket per page carries text messages both ways.
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/listening.h"
#include "platform/waiters.h"

struct lws;
struct lws_context;
struct lws_vhost;

namespace web {

using platform::Endpoint;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void connected(int id) = 0;
  virtual void received(int id, const std::string& text) = 0;
  // The page is gone: closed by the browser (closed true: it sent the WebSocket's close,
  // as a browser does for a page that is closed), or dropped, or closed by the server.
  virtual void disconnected(int id, bool closed) = 0;
  // A message of the page was not taken: too long, binary, or not text.
  virtual void dropped(int id, const std::string& why) = 0;
  // Once at the end of every serve, for what is due by time.
  virtual void served() = 0;
};

class Server : public platform::Waiter {
 public:
  static constexpr size_t MAXPAGES = 32;           // WebSockets at once
  static constexpr size_t MAXCONNECTIONS = 96;     // with the page loads beside them
  static constexpr size_t MAXPERADDRESS = 16;      // from one client address, beside loopback
  static constexpr size_t MAXMESSAGE = 4096;       // a longer message is dropped whole
  static constexpr size_t MAXOUTPUT = 512 * 1024;  // a page that reads no more is dropped
  static constexpr size_t MAXHEADERS = 4096;       // of one request, all headers together
  // The library's own time-outs (a request that never comes, a close never answered)
  // count in seconds: while a connection is not an open page, it looks at them this
  // often, though none of its sockets is ready.
  static constexpr int TICKMS = 500;

  explicit Server(Handler& handler) : handler_(handler) {}
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with the reason in why (a port in use, a bad address).
  bool listen(const Endpoint& e, std::string& why);
  int port() const { return port_; }
  // A further name that browsers reach this machine by (beside its addresses, localhost,
  // its host name and NAME.local); the first one given is the name a refusal offers.
  void knownas(const std::string& name);
  // The client address of a page ("192.168.1.7"), empty for none.
  std::string address(int id) const;

  // Queues a message for one page, or for every page.
  void send(int id, const std::string& text);
  void broadcast(const std::string& text);
  // Closes a page's WebSocket; the handler hears of it.
  void close(int id);
  size_t pages() const { return pages_.size(); }

  // Serves again within ms even if no browser says a word: for what the handler held
  // back by time, since a console's wait may last seconds without other traffic. A
  // negative ms takes that back.
  void again(int ms);

  void fds(std::vector<pollfd>& into) override;
  void serve() override;
  bool serveready(const pollfd* mine, size_t n) override;

  // For the library's callback.
  int event(lws* wsi, int reason, void* in, size_t len);

 private:
  struct Page {
    lws* wsi = nullptr;
    std::string address;          // of the browser
    std::string in;               // the message so far
    bool overlong = false;        // dropping the rest of a message that grew too long
    std::deque<std::string> out;  // messages still to be written
    size_t queued = 0;            // their bytes
    bool closing = false;
    bool closedbypeer = false;  // the browser sent the close
  };
  struct Transfer {  // a file on its way to a browser
    const std::string* body = nullptr;
    size_t sent = 0;
  };

  // Accepts what waits; true when a connection came.
  bool accept();
  void service();
  void keeptime();
  int http(lws* wsi, const char* uri);
  int httpwrite(lws* wsi);
  std::string refusal(lws* wsi, bool upgrade, int& status);
  std::string pageurl() const;
  int receive(lws* wsi, const void* in, size_t len);
  int write(lws* wsi);
  int pageof(lws* wsi) const;
  void queue(Page& page, const std::string& text);
  void closed(lws* wsi);

  Handler& handler_;
  lws_context* context_ = nullptr;
  lws_vhost* vhost_ = nullptr;
  int listener_ = -1;
  int timer_ = -1;        // readable once the time given to again() has passed
  bool resting_ = false;  // out of descriptors and of the reserve: not accepting
  int port_ = 0;
  std::string listenhost_;          // the address listened on, empty for every address
  std::vector<std::string> extra_;  // names given with knownas()
  std::vector<std::string> names_;  // every name of this machine that is accepted
  int nextid_ = 1;
  std::map<lws*, int> connections_;  // every connection and its descriptor
  platform::Places places_{MAXPERADDRESS};
  std::map<int, Page> pages_;
  std::map<lws*, Transfer> transfers_;
  bool ending_ = false;  // the library closes everything: the handler hears no more
  bool queued_ = false;  // something was queued for a page since the library last wrote
  int tick_ = -1;        // readable every TICKMS while ticking_
  bool ticking_ = false;
};

}  // namespace web
