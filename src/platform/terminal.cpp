#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/render.h"
#include "platform/waiters.h"

namespace platform {

namespace {

// What the signal handlers need, kept where they can reach it without allocating.
termios savedtermios;
volatile std::sig_atomic_t active = 0;   // the terminal is in our mode
volatile std::sig_atomic_t resized = 0;  // SIGWINCH or SIGCONT since the last flush: redraw
char restorebytes[256];
size_t restorelength = 0;
Terminal* started = nullptr;

// Terminals that turn the mouse wheel into arrow keys on the alternate screen (the
// "alternate scroll" mode, 1007) would let a wheel turn drive the keyboard throttle. Its
// setting is saved and the mode switched off while vurida runs, then given back.
constexpr const char* wheeloff = "\x1B[?1007s\x1B[?1007l";
constexpr const char* wheelback = "\x1B[?1007r";

// Adds bytes to those written when a crash leaves no time for ncurses.
void addrestorebytes(const char* s) {
  const size_t n = std::strlen(s);
  if (restorelength + n > sizeof restorebytes) return;
  std::memcpy(restorebytes + restorelength, s, n);
  restorelength += n;
}

// Adds a terminfo string to the bytes written when a crash leaves no time for ncurses.
void addrestore(const char* capability) {
  const char* s = tigetstr(capability);
  if (s && s != reinterpret_cast<const char*>(-1)) addrestorebytes(s);
}

void onstop(int) { requeststop(); }
void onresize(int) {
  resized = 1;
  wake();
}

// Gives the shell its screen back, then dies of the signal as it would have.
void oncrash(int sig) {
  if (active) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, restorebytes, restorelength);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedtermios);
  }
  std::raise(sig);  // the handler was reset to the default on entry
}

void handle(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void installsignals() {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) handle(sig, onstop, 0);
  handle(SIGWINCH, onresize, SA_RESTART);
  handle(SIGCONT, onresize, SA_RESTART);  // stopped from outside and going on: redraw all
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) handle(sig, oncrash, SA_RESETHAND);
}

// Teaches the key decoder this terminal's own sequences.
void addterminfokeys() {
  static constexpr struct {
    const char* cap;
    int scan;
  } caps[] = {
      {"kcuu1", UP}, {"kcud1", DOWN}, {"kcub1", LEFT}, {"kcuf1", RIGHT}, {"khome", HOME},
      {"kend", END}, {"kpp", PGUP},   {"knp", PGDN},   {"kich1", INS},   {"kdch1", DEL},
      {"kf1", F1},   {"kf2", F2},     {"kf3", F3},     {"kf4", F4},      {"kf5", F5},
      {"kf6", F6},   {"kf7", F7},     {"kf8", F8},     {"kf9", F9},      {"kf10", F10},
  };
  for (const auto& c : caps) {
    const char* s = tigetstr(c.cap);
    if (s && s != reinterpret_cast<const char*>(-1)) addkeysequence(s, c.scan);
  }
}

chtype linechar(Piece piece) {
  switch (piece) {
    case Piece::hline:
      return ACS_HLINE;
    case Piece::vline:
      return ACS_VLINE;
    case Piece::ulcorner:
      return ACS_ULCORNER;
    case Piece::urcorner:
      return ACS_URCORNER;
    case Piece::llcorner:
      return ACS_LLCORNER;
    case Piece::lrcorner:
      return ACS_LRCORNER;
    case Piece::ltee:
      return ACS_LTEE;
    case Piece::rtee:
      return ACS_RTEE;
    case Piece::ttee:
      return ACS_TTEE;
    case Piece::btee:
      return ACS_BTEE;
    case Piece::plus:
      return ACS_PLUS;
    case Piece::board:
      return ACS_CKBOARD;
    case Piece::block:
      return ACS_BLOCK;
    case Piece::none:
      break;
  }
  return ' ';
}

bool nocolourasked() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

// Why ncurses could not set the terminal up: it knows no entry for TERM.
std::string unknownterminal() {
  const char* type = std::getenv("TERM");
  if (!type || !*type) return "TERM is not set: no terminal type";
  return std::string("unknown terminal type \"") + type +
         "\": this machine has no terminfo entry for TERM";
}

// Whether the terminal can put the cursor anywhere: without that (TERM=dumb, a
// printing terminal) the screen cannot be drawn at all.
bool addressable() {
  const char* cup = tigetstr("cup");
  return cup && cup != reinterpret_cast<const char*>(-1);
}

std::string blindterminal() {
  return std::string("terminal type \"") + termname() +
         "\" cannot move the cursor; vurida needs one that can, such as xterm-256color";
}

}  // namespace

bool Terminal::start(std::string& why) {
  if (screen_) return true;
  why = "needs a terminal on stdin and stdout";
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  std::setlocale(LC_ALL, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (tcgetattr(STDIN_FILENO, &savedtermios) != 0) return false;
  installsignals();  // before ncurses, so that it keeps our SIGWINCH handler
  screen_ = newterm(nullptr, stdout, stdin);
  if (!screen_) {
    why = unknownterminal();
    return false;
  }
  set_term(screen_);
  if (!addressable()) {
    why = blindterminal();
    delscreen(screen_);
    screen_ = nullptr;
    return false;
  }
  // Ctrl-Z comes as a key in raw mode and suspends through suspend(); a stop signal
  // stops the job as it would any program, rather than through ncurses' own handler.
  handle(SIGTSTP, SIG_DFL, 0);
  raw();
  noecho();
  nonl();
  typeahead(-1);  // we read stdin ourselves; never hold output back for typed bytes
  if (has_colors()) {
    start_color();
    use_default_colors();  // pair 0, the monochrome look, is the terminal's own colours
  }
  putp(wheeloff);
  restorelength = 0;
  addrestorebytes(wheelback);
  for (const char* cap : {"sgr0", "cnorm", "rmcup"}) addrestore(cap);
  addterminfokeys();
  active = 1;
  valid_ = false;
  pairs_ = {};
  nextpair_ = 1;
  started = this;
  static bool registered = false;
  if (!registered)
    std::atexit([] {
      if (started) started->stop();
    });
  registered = true;
  // Until it has been left once and come back, ncurses writes its output at every move
  // of the cursor, a dozen writes for one changed console line; after that, one write a
  // refresh.
  endwin();
  refresh();
  return true;
}

void Terminal::stop() {
  if (!screen_) return;
  active = 0;
  putp(wheelback);
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  tcsetattr(STDIN_FILENO, TCSANOW, &savedtermios);
  if (started == this) started = nullptr;
}

void Terminal::suspend() {
  if (!screen_) return;
  active = 0;
  putp(wheelback);
  endwin();
  tcsetattr(STDIN_FILENO, TCSANOW, &savedtermios);
  kill(0, SIGTSTP);  // the whole job, so that a make or a script around us stops too
  // Going on: the shell may have set the terminal anew; that is what to restore at exit.
  tcgetattr(STDIN_FILENO, &savedtermios);
  refresh();  // back in the alternate screen, in raw mode
  putp(wheeloff);
  active = 1;
  valid_ = false;
}

int Terminal::startmode() const { return screen_ && has_colors() && !nocolourasked() ? 3 : 7; }

// The colour pair for ANSI foreground and background, made when first needed;
// pair 0 when the terminal has no pairs left.
short Terminal::pair(int fg, int bg) {
  short& p = pairs_[fg][bg];
  if (p == 0 && nextpair_ < COLOR_PAIRS) {
    p = short(nextpair_++);
    init_pair(p, short(fg), short(bg));
  }
  return p;
}

// Draws one cell at its place (0-based) in colour or as a monochrome adapter does.
void Terminal::draw(int x, int y, Cell cell, bool mono) {
  attr_t look = cell.attr & 0x80 ? A_BLINK : A_NORMAL;
  short colours = 0;
  if (mono) {
    const MonoStyle s = monostyle(cell.attr);
    if (s.invisible) cell.ch = ' ';
    look |= (s.reverse ? A_REVERSE : 0) | (s.underline ? A_UNDERLINE : 0) | (s.bold ? A_BOLD : 0);
  } else {
    const int fg = ansicolour(cell.attr & 0x0F), bg = ansicolour((cell.attr >> 4) & 0x07);
    if (COLORS >= 16) {
      colours = pair(fg, bg);
    } else {
      colours = pair(fg & 7, bg);
      if (fg & 8) look |= A_BOLD;
    }
  }
  if (utf8_) {
    const wchar_t text[2] = {wchar_t(cp437(cell.ch)), 0};
    cchar_t c;
    setcchar(&c, text, look, colours, nullptr);
    mvadd_wch(y, x, &c);
  } else {
    const Piece piece = pieceof(cell.ch);
    const chtype ch = piece != Piece::none ? linechar(piece) : chtype(uint8_t(asciiof(cell.ch)));
    mvaddch(y, x, ch | look | COLOR_PAIR(colours));
  }
}

// Follows a SIGWINCH: takes the new size and forgets what the terminal shows.
void Terminal::resize() {
  resized = 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row && size.ws_col)
    resizeterm(size.ws_row, size.ws_col);
  valid_ = false;
}

// Asks for a bigger terminal in place of the screen.
void Terminal::notice() {
  erase();
  mvaddnstr(0, 0, "vurida needs 80x25", COLS);
  mvaddnstr(1, 0, "Please enlarge the terminal.", COLS);
  curs_set(0);
  refresh();
  valid_ = false;
  noticed_ = true;
}

void Terminal::flush(const Screen& screen) {
  if (!screen_) return;
  if (resized) resize();
  if (LINES < screenheight || COLS < screenwidth) {
    if (!noticed_) notice();
    return;
  }
  noticed_ = false;
  const bool mono = screen.mode() != 3 || !has_colors();
  if (valid_ && mono == mono_ && screen.generation() == generation_) return;
  const bool redraw = !valid_ || mono != mono_;
  if (redraw) clear();
  // Most passes change nothing that shows: one comparison of the whole screen.
  bool changed = redraw || std::memcmp(shadow_.data(), screen.cells().data(), sizeof shadow_) != 0;
  for (size_t i = 0; changed && i < shadow_.size(); ++i) {
    const Cell& c = screen.cells()[i];
    if (!redraw && shadow_[i] == c) continue;
    draw(int(i % screenwidth), int(i / screenwidth), c, mono);
    shadow_[i] = c;
  }
  // A pass that only moved the cursor away and back costs no terminal output.
  const Caret caret{screen.cursorx(), screen.cursory(), screen.cursor()};
  if (changed || !(caret == caret_)) {
    curs_set(caret.shape == CursorShape::none ? 0 : 1);
    move(caret.y - 1, caret.x - 1);
    refresh();
    caret_ = caret;
  }
  valid_ = true;
  mono_ = mono;
  generation_ = screen.generation();
}

}  // namespace platform
