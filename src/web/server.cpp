#include "web/server.h"

#include <libwebsockets.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/reserve.h"
#include "web/origin.h"
#include "web/pagefiles.h"

namespace web {

namespace {

constexpr size_t CHUNK = 16 * 1024;  // of a file, per writable socket
// Seconds a request may take to arrive, and that a connection may wait for the next: a
// connection that never asks for anything holds a place for no longer.
constexpr int TIMEOUT = 3;

// A refusal that a browser shows: the status, and the reason as text.
std::string refusal(const std::string& status, const std::string& reason) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(reason.size()) + "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + reason;
}
const std::string BUSY = refusal("503 Service Unavailable",
                                 "This console serves as many connections as it can: try again in "
                                 "a few seconds.\n");
const std::string CROWDED = refusal("429 Too Many Requests",
                                    "Too many connections to this console from your address: close "
                                    "some of its pages and try again.\n");
const char* const SOCKETPATH = "/ws";  // where the page opens its socket

// The library passes only the socket, so the Server is found through the context's user pointer,
// which listen() sets.
int callback(lws* wsi, lws_callback_reasons reason, void* /*user*/, void* in, size_t len) {
  auto* server = static_cast<Server*>(lws_context_user(lws_get_context(wsi)));
  return server ? server->event(wsi, reason, in, len) : 0;
}

// The page's own socket takes the name "vurida"; a browser that names none gets the
// first protocol, and the callback serves both alike.
const lws_protocols protocols[] = {
    {"http", callback, 0, Server::MAXMESSAGE, 0, nullptr, 0},
    {"vurida", callback, 0, Server::MAXMESSAGE, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// One header of the request, empty when it has none.
std::string header(lws* wsi, lws_token_indexes h) {
  // The length leaves out the terminating null that the copy writes, hence one byte more, cut off
  // again afterwards.
  const int n = lws_hdr_total_length(wsi, h);
  if (n <= 0) return {};
  std::string value(size_t(n) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), n + 1, h) < 0) return {};
  value.resize(size_t(n));
  return value;
}

// Headers that keep the page to itself: no other site may frame it (a click there
// would drive a train here) or guess its types, and no proxy keeps an old copy.
bool addheaders(lws* wsi, unsigned char** p, unsigned char* end) {
  static const char* const extra[][2] = {
      {"content-security-policy:", "default-src 'self'; frame-ancestors 'none'"},
      {"x-content-type-options:", "nosniff"},
      {"x-frame-options:", "DENY"},
      {"referrer-policy:", "no-referrer"},
      {"cache-control:", "no-store"},
  };
  for (const auto& h : extra)
    if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(h[0]),
                                    reinterpret_cast<const unsigned char*>(h[1]),
                                    int(std::strlen(h[1])), p, end))
      return false;
  return true;
}

// A short answer: the status with a reason a person can read (HEAD: the headers only).
int respond(lws* wsi, int status, const std::string& reason, bool head) {
  std::vector<unsigned char> buffer(LWS_PRE + 1024 + reason.size());
  unsigned char *start = buffer.data() + LWS_PRE, *p = start, *end = buffer.data() + buffer.size();
  if (lws_add_http_common_headers(wsi, unsigned(status), "text/plain; charset=utf-8", reason.size(),
                                  &p, end) ||
      !addheaders(wsi, &p, end) || lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  if (head || reason.empty()) return 0;
  std::memcpy(start, reason.data(), reason.size());
  return lws_write(wsi, start, reason.size(), LWS_WRITE_HTTP_FINAL) < int(reason.size()) ? -1 : 0;
}

// Takes what a timer said, so that it is not ready again before its time.
void expire(int timer) {
  uint64_t expired;
  if (timer >= 0) [[maybe_unused]]
    const ssize_t n = read(timer, &expired, sizeof expired);
}

}  // namespace

Server::~Server() {
  ending_ = true;
  if (context_) lws_context_destroy(context_);
  if (listener_ >= 0) ::close(listener_);
  if (timer_ >= 0) ::close(timer_);
  if (tick_ >= 0) ::close(tick_);
}

bool Server::listen(const Endpoint& e, std::string& why) {
  platform::reservedescriptor();
  listener_ = platform::listenon(e, "--web", port_, why);
  if (listener_ < 0) return false;
  listenhost_ = e.host;
  names_ = machinenames(extra_);
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  tick_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  lws_set_log_level(0, nullptr);  // the console owns the terminal; and a pin is never logged
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = protocols;
  info.user = this;
  info.server_string = "vurida";
  info.max_http_header_data = MAXHEADERS;
  info.max_http_header_pool = MAXCONNECTIONS;
  info.timeout_secs = TIMEOUT;
  info.keepalive_timeout = TIMEOUT;
  info.timeout_secs_ah_idle = TIMEOUT;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6;  // the socket is ours: only for its own listener
  context_ = lws_create_context(&info);
  vhost_ = context_ ? lws_get_vhost_by_name(context_, "default") : nullptr;
  if (!vhost_) {
    why = "--web: the web server could not start";
    return false;
  }
  return true;
}

void Server::send(int id, const std::string& text) {
  if (auto it = pages_.find(id); it != pages_.end()) queue(it->second, text);
}

void Server::broadcast(const std::string& text) {
  for (auto& [id, page] : pages_) queue(page, text);
}

void Server::queue(Page& page, const std::string& text) {
  if (page.closing) return;
  page.out.push_back(text);
  page.queued += text.size();
  if (page.queued > MAXOUTPUT) {
    page.out.clear();
    page.queued = 0;
    page.closing = true;
  }
  lws_callback_on_writable(page.wsi);
  queued_ = true;
}

void Server::close(int id) {
  auto it = pages_.find(id);
  if (it == pages_.end()) return;
  it->second.closing = true;
  lws_callback_on_writable(it->second.wsi);
  queued_ = true;
}

void Server::again(int ms) {
  if (timer_ < 0) return;
  itimerspec when{};  // all zero: disarmed
  if (ms >= 0) {
    when.it_value.tv_sec = std::max(ms, 1) / 1000;
    when.it_value.tv_nsec = long(std::max(ms, 1) % 1000) * 1000000;
  }
  timerfd_settime(timer_, 0, &when, nullptr);
}

void Server::fds(std::vector<pollfd>& into) {
  if (listener_ < 0) return;
  into.push_back({listener_, short(resting_ ? 0 : POLLIN), 0});
  into.push_back({timer_, POLLIN, 0});  // a descriptor of -1 is passed over by poll
  into.push_back({tick_, POLLIN, 0});
  for (const auto& [wsi, fd] : connections_) {
    const int id = pageof(wsi);
    // A page closed by its browser is answered with the close: the library writes it.
    const bool writing =
        transfers_.count(wsi) || lws_partial_buffered(wsi) ||
        (id && (!pages_.at(id).out.empty() || pages_.at(id).closing || pages_.at(id).closedbypeer));
    into.push_back({fd, short(POLLIN | (writing ? POLLOUT : 0)), 0});
  }
}

bool Server::accept() {
  bool came = false;
  for (int fd; (fd = platform::acceptwaiting(listener_, resting_, BUSY.c_str())) >= 0;) {
    if (connections_.size() >= MAXCONNECTIONS) {
      platform::refuse(fd, BUSY.c_str());
      continue;
    }
    if (!places_.take(fd)) {
      platform::refuse(fd, CROWDED.c_str());
      continue;
    }
    // The library closes the descriptor itself when it cannot take it.
    if (lws* wsi = lws_adopt_socket_vhost(vhost_, fd)) {
      connections_[wsi] = fd;
      came = true;
    } else {
      places_.give(fd);
    }
  }
  return came;
}

// The library polls its own descriptors without waiting. It keeps time only for
// connections that are not open pages (a request on its way, a file, a close).
void Server::service() {
  queued_ = false;
  lws_service(context_, -1);
  keeptime();
}

void Server::keeptime() {
  const bool wanted = connections_.size() > pages_.size() ||
                      std::any_of(pages_.begin(), pages_.end(), [](const auto& p) {
                        return p.second.closing || p.second.closedbypeer;
                      });
  if (tick_ < 0 || wanted == ticking_) return;
  ticking_ = wanted;
  itimerspec every{};  // all zero: disarmed
  if (wanted) every.it_value.tv_nsec = every.it_interval.tv_nsec = long(TICKMS) * 1000000;
  timerfd_settime(tick_, 0, &every, nullptr);
}

// Everything, whatever the descriptors hold: the second round writes what the handler
// queued in the first.
void Server::serve() {
  if (!context_) return;
  resting_ = resting_ && !platform::reservedescriptor();
  expire(timer_);
  expire(tick_);
  accept();
  service();
  handler_.served();
  service();
}

// The library is served only when one of its sockets is ready, a timer came, or a page
// was given something to write: a console passing at full rate for other reasons (a
// busy bus) costs it no system call. The handler is served in every wait, for what it
// holds back by time. A browser that came or spoke wants the pass.
bool Server::serveready(const pollfd* mine, size_t n) {
  if (!context_ || n < 3) return false;
  resting_ = resting_ && !platform::reservedescriptor();
  if (mine[1].revents) expire(timer_);
  if (mine[2].revents) expire(tick_);
  const bool came = mine[0].revents && accept();
  const bool ready = std::any_of(mine + 1, mine + n, [](const pollfd& p) { return p.revents; });
  if (came || ready || queued_) service();
  handler_.served();
  if (queued_) service();
  return came || ready;
}

int Server::pageof(lws* wsi) const {
  for (const auto& [id, page] : pages_)
    if (page.wsi == wsi) return id;
  // Ids start at 1, which leaves 0 free to mean no page.
  return 0;
}

int Server::event(lws* wsi, int reason, void* in, size_t len) {
  if (ending_) return 0;
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return http(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return httpwrite(wsi);
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
      int status = 0;
      const std::string why = refusal(wsi, true, status);
      if (why.empty()) return 0;
      return respond(wsi, status, why, false) ? -1 : 1;
    }
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      int status = 0;
      return refusal(wsi, true, status).empty() ? 0 : 1;
    }
    case LWS_CALLBACK_ESTABLISHED: {
      const int id = nextid_++;
      pages_[id].wsi = wsi;
      char peer[64] = {};
      if (lws_get_peer_simple(wsi, peer, sizeof peer)) pages_[id].address = peer;
      handler_.connected(id);
      return 0;
    }
    case LWS_CALLBACK_RECEIVE:
      return receive(wsi, in, len);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return write(wsi);
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      if (const int id = pageof(wsi)) pages_.at(id).closedbypeer = true;
      return 0;
    case LWS_CALLBACK_CLOSED:
      closed(wsi);
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      closed(wsi);
      if (auto it = connections_.find(wsi); it != connections_.end()) places_.give(it->second);
      connections_.erase(wsi);
      transfers_.erase(wsi);
      return 0;
    default:
      return lws_callback_http_dummy(wsi, lws_callback_reasons(reason), nullptr, in, len);
  }
}

void Server::closed(lws* wsi) {
  const int id = pageof(wsi);
  if (!id) return;
  const bool bypeer = pages_.at(id).closedbypeer;
  // Erased before the handler is called, so a broadcast from disconnected() cannot queue on the
  // dead socket.
  pages_.erase(id);
  handler_.disconnected(id, bypeer);
}

// GET or HEAD of the page's own files; anything else is not there. A plain GET of the
// socket's path says what opening the socket would be told (the page's script cannot
// read the status of a refused upgrade): no content when it would open.
int Server::http(lws* wsi, const char* uri) {
  const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
  const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
  int status = HTTP_STATUS_NOT_FOUND;
  const PageFile* file = get || head ? pagefile(uri) : nullptr;
  const bool socket = get && std::strcmp(uri, SOCKETPATH) == 0;
  std::string why = file || socket ? refusal(wsi, socket, status) : "Not found";
  if (socket && why.empty()) status = HTTP_STATUS_NO_CONTENT;
  if (!file || !why.empty()) {
    if (respond(wsi, status, why, head)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  unsigned char buffer[LWS_PRE + 1024];
  unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer;
  if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, file->type, file->body.size(), &p, end) ||
      !addheaders(wsi, &p, end) || lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  if (head) return lws_http_transaction_completed(wsi) ? -1 : 0;
  transfers_[wsi] = {&file->body, 0};
  lws_callback_on_writable(wsi);
  return 0;
}

int Server::httpwrite(lws* wsi) {
  auto it = transfers_.find(wsi);
  if (it == transfers_.end()) return 0;
  Transfer& t = it->second;
  // One chunk per callback, so a large file does not hold up other sockets: 40000 bytes go as
  // 16384, 16384 and 7232, the last marked final.
  const size_t n = std::min(CHUNK, t.body->size() - t.sent);
  const bool last = t.sent + n == t.body->size();
  std::vector<unsigned char> buffer(LWS_PRE + n);
  std::memcpy(buffer.data() + LWS_PRE, t.body->data() + t.sent, n);
  if (lws_write(wsi, buffer.data() + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
      int(n))
    return -1;
  t.sent += n;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  transfers_.erase(it);
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// Why a request is refused, with its status; empty when it is served. Every request must
// name this machine (a page of a domain pointed here is refused before it loads); an
// upgrade must come from this server's own page too, and find room.
std::string Server::refusal(lws* wsi, bool upgrade, int& status) {
  status = HTTP_STATUS_FORBIDDEN;
  const std::string host = header(wsi, WSI_TOKEN_HOST);
  if (!ourhost(host, names_)) return "This console accepts pages opened as " + pageurl();
  if (!upgrade) return {};
  if (lws_hdr_total_length(wsi, WSI_TOKEN_UPGRADE) > 0 &&
      !sameorigin(header(wsi, WSI_TOKEN_ORIGIN), host, names_))
    return "Only the page of this console may open its socket: open " + pageurl();
  status = HTTP_STATUS_SERVICE_UNAVAILABLE;
  if (pages_.size() >= MAXPAGES)
    return "At most " + std::to_string(MAXPAGES) + " pages at once: close one of them";
  return {};
}

// The address a refused browser is told to open: the name given first, else the address
// listened on, else this machine's name.
std::string Server::pageurl() const {
  const bool every = listenhost_.empty() || listenhost_ == "0.0.0.0" || listenhost_ == "::";
  std::string name = !extra_.empty()   ? extra_.front()
                     : !every          ? listenhost_
                     : !names_.empty() ? names_.front()
                                       : "localhost";
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  return "http://" + name + ":" + std::to_string(port_) + "/";
}

void Server::knownas(const std::string& name) {
  extra_.push_back(name);
  names_ = machinenames(extra_);
}

std::string Server::address(int id) const {
  const auto it = pages_.find(id);
  return it == pages_.end() ? std::string() : it->second.address;
}

int Server::receive(lws* wsi, const void* in, size_t len) {
  const int id = pageof(wsi);
  if (!id) return 0;
  Page& page = pages_.at(id);
  if (lws_frame_is_binary(wsi)) {
    page.overlong = true;  // the rest of it goes the same way
  } else if (!page.overlong) {
    // Tested before appending, so the buffer never exceeds the limit: 4000 bytes held and 96 more
    // fit, 97 do not.
    page.overlong = page.in.size() + len > MAXMESSAGE;
    if (!page.overlong) page.in.append(static_cast<const char*>(in), len);
  }
  // A message may come in several fragments, and a fragment in several pieces; it is complete only
  // when both have ended.
  if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi)) return 0;
  const bool binary = lws_frame_is_binary(wsi);
  const bool whole = !page.overlong;
  // Moved out and the page's state reset before the handler runs, so the next message starts
  // empty.
  std::string text = std::move(page.in);
  page.in.clear();
  page.overlong = false;
  if (whole)
    handler_.received(id, text);
  else
    handler_.dropped(id, binary ? "Binary messages are not understood"
                                : "Message longer than " + std::to_string(MAXMESSAGE) + " bytes");
  return 0;
}

int Server::write(lws* wsi) {
  const int id = pageof(wsi);
  if (!id) return 0;
  Page& page = pages_.at(id);
  if (page.out.empty()) {
    // The close waits for an empty queue; returning -1 makes the library drop the socket, and
    // closed() follows.
    if (!page.closing) return 0;
    lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
    return -1;
  }
  const std::string text = std::move(page.out.front());
  page.out.pop_front();
  page.queued -= text.size();
  std::vector<unsigned char> buffer(LWS_PRE + text.size());
  std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
  if (lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT) < int(text.size()))
    return -1;
  // One message per callback; ask again for the rest, or for the close that comes after the last
  // one.
  if (!page.out.empty() || page.closing) lws_callback_on_writable(wsi);
  return 0;
}

}  // namespace web
