#pragma once
// The JSON messages between the page and the console. A page sends one object a
// message, {"type": ..., fields}; what the console sends is built in view.h and the
// browsers' adapter.
//
//   {"type":"pin","pin":"1234"}                       the pin, once, before driving
//   {"type":"take","loco":3}                          a throttle for locomotive 3
//   {"type":"speed","cab":1,"speed":40}               0-126
//   {"type":"direction","cab":1,"forward":true}
//   {"type":"stop","cab":1}                           emergency stop of its locomotive
//   {"type":"release","cab":1}
//   {"type":"function","cab":1,"number":0,"on":true}  F0 (the light) to F4
//   {"type":"emergency"}  {"type":"resume"}           the console's space and HOME
//   {"type":"switch","number":5,"thrown":true}
//   {"type":"route","name":"yard"}
//   {"type":"alive"}                                  every few seconds while open
//   {"type":"rejoin","session":"..."}                 a reloaded page takes its session back
//   {"type":"bye"}                                    the page is closing
//
// The console sends: hello (the session, whether a pin is needed, whether the page may
// drive), access (the same after a pin), layout (the parts that changed), cabs (the
// page's throttles), refused (a reason or a notice for the person), alive (the answer
// to the page's), gone (a rejoined session is no more, and why).
#include <string>

namespace web {

struct Request {
  enum Kind {
    bad,
    pin,
    take,
    speed,
    direction,
    stop,
    release,
    function,
    emergency,
    resume,
    switchto,
    route,
    alive,
    rejoin,
    bye,
  } kind = bad;
  int cab = 0;       // the page's throttle
  int number = 0;    // locomotive, speed, function or switch number
  bool on = false;   // forward, function on, switch thrown
  std::string text;  // pin, route name, session
  std::string why;   // of a bad message, for the page
};

// The request a message stands for; kind bad, with the reason, for anything else.
Request parserequest(const std::string& message);

}  // namespace web
