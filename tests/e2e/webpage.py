#!/usr/bin/python3
"""The browser page in a real, headless Chromium, against the console in tmux.

  webpage.py PORT WORK TMUXSOCKET OUTDIR PIN [SCENARIO]

SCENARIO is "page" (the default: everything a person does on the page), "field"
(what goes wrong out there: a domain pointed at the console, a duplicated tab, a touch
that scrolls, a locomotive taken away, the console gone; run without a pin) or "roster"
(the console started with the roster fixture, without a pin: picking by name, the
labels, a function held, the thumb's buttons, a direction change while moving, Escape,
axe-core in both themes, and the page kept for a start without the console).

Drives the page as a person would, finding every control by its accessible name, and
checks what reaches the driver (WORK/trace.txt) and the console's screen (tmux). Waits
are for what is expected, never fixed pauses. Screenshots go to OUTDIR."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

PORT, WORK, SOCK, OUTDIR, PIN = sys.argv[1:6]
SCENARIO = sys.argv[6] if len(sys.argv) > 6 else "page"
URL = f"http://127.0.0.1:{PORT}/"
# A domain of some other site, made to point at this machine (DNS rebinding).
FOREIGN = socket.gethostname().lower().split(".")[0] + ".attacker.test"


class Fail(Exception):
    pass


def screen():
    return subprocess.run(["tmux", "-L", SOCK, "capture-pane", "-p", "-t", "t"],
                          capture_output=True, text=True).stdout


def keys(*k):
    subprocess.run(["tmux", "-L", SOCK, "send-keys", "-t", "t", *k], check=True)


def trace():
    try:
        with open(os.path.join(WORK, "trace.txt")) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def until(what, check, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.05)
    raise Fail("timed out waiting for " + what)


def waittrace(pattern, seconds=10):
    until(f"trace /{pattern}/", lambda: re.search(pattern, trace()), seconds)


def waitscreen(text):
    until(f"screen '{text}'", lambda: text in screen())


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,800",
                "--host-resolver-rules=MAP *.attacker.test 127.0.0.1",
                "--user-data-dir=" + tempfile.mkdtemp(prefix="vurida-chromium.", dir=WORK)):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def named(scope, name, css="button, input, [role=status], table, section"):
    """The element in scope whose accessible name is name (the way people find it)."""
    for e in scope.find_elements(By.CSS_SELECTOR, css):
        if e.accessible_name == name and e.is_displayed():
            return e
    raise Fail(f"no control named '{name}'")


def waitnamed(d, scope, name, css="button, input, [role=status], table, section"):
    def found(_):
        try:
            return named(scope, name, css)
        except Fail:
            return False
    return WebDriverWait(d, 10, 0.05).until(found, f"control '{name}'")


def status(d):
    return d.find_element(By.CSS_SELECTOR, "[role=status]").text


def waitstatus(d, text, seconds=10):
    WebDriverWait(d, seconds, 0.02).until(lambda _: status(d) == text, f"status '{text}'")


def foreign_origin_refused():
    """A page of another site may not open the socket."""
    with socket.create_connection(("127.0.0.1", int(PORT)), timeout=5) as s:
        s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n\r\n").encode())
        reply = b""
        try:
            while b"\r\n\r\n" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except (socket.timeout, ConnectionError):
            pass
    if reply.startswith(b"HTTP/1.1 101"):
        raise Fail("a foreign Origin opened the socket")


CONTRAST = """
    const lum = (c) => {
      const [r, g, b] = c.match(/[\\d.]+/g).slice(0, 3).map((v) => {
        v = v / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const behind = (e) => {
      for (; e; e = e.parentElement) {
        const c = getComputedStyle(e).backgroundColor;
        if (!/rgba\\(.*, 0\\)$/.test(c) && c !== "transparent") return c;
      }
      return "rgb(255, 255, 255)";
    };
    const worst = [];
    for (const e of document.querySelectorAll("button:enabled, #track")) {
      if (!e.offsetParent) continue;
      const a = lum(getComputedStyle(e).color), b = lum(behind(e));
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      if (ratio < 4.5) worst.push(`${e.textContent.trim()}: ${ratio.toFixed(2)}`);
    }
    return worst;"""


def contrast(d):
    """Text on every enabled button and the status is readable (4.5:1), light and dark."""
    for scheme in ("light", "dark"):
        d.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        poor = d.execute_script(CONTRAST)
        if poor:
            raise Fail(f"too little contrast in the {scheme} theme: {poor}")
    d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})


def run(d):
    d.get(URL)
    waitstatus(d, "Track on")
    table = waitnamed(d, d, "Throttles", "table")
    if len(table.find_elements(By.CSS_SELECTOR, "tbody tr")) != 9:
        raise Fail("the throttle table has not nine rows")

    # Watching needs no pin; driving does; stopping everything does not.
    take = named(d, "Take throttle")
    if take.is_enabled():
        raise Fail("Take throttle works before the pin")
    if not named(d, "Emergency stop").is_enabled():
        raise Fail("Emergency stop needs the pin")
    named(d, "Pin").send_keys("0000")
    named(d, "Enter pin").click()
    WebDriverWait(d, 10, 0.05).until(lambda _: "Wrong pin" in d.find_element(By.ID, "notice").text)
    # The console takes no try for a second after a wrong one: try until it is taken.
    def enterpin(_):
        if take.is_enabled():
            return True
        named(d, "Pin").send_keys(PIN)
        named(d, "Enter pin").click()
        return False
    WebDriverWait(d, 10, 0.25).until(enterpin, "Take throttle enabled")
    if PIN in screen() or PIN in trace():
        raise Fail("the pin shows on the console or in the trace")

    named(d, "Locomotive").send_keys("3")
    take.click()
    card = waitnamed(d, d, "Locomotive 3", "section")
    waittrace(r"AH=0A AL=0[0-7] BL=03")
    waitscreen("Browser")
    until("the panel row of the browser", lambda: re.search(r"^ \d W .* 3 *$", screen(), re.M))

    speed = named(card, "Speed")
    speed.send_keys(Keys.END)  # full speed, as a finger at the slider's end
    waittrace(r"AH=0C AL=1F BL=03")
    until("the panel's speed", lambda: re.search(r"^ \d W  28 ", screen(), re.M))
    named(card, "Forward").click()  # moving: the first press asks to be confirmed
    named(card, "Forward").click()
    waittrace(r"AH=0D AL=FF BL=03")
    until("the panel's direction", lambda: re.search(r"^ \d W  28 FORWARD", screen(), re.M))
    reversed_before = trace().count("AH=0D AL=00 BL=03")
    named(card, "Reverse").click()  # moving: the first press asks to be confirmed
    named(card, "Reverse").click()
    until("reverse", lambda: trace().count("AH=0D AL=00 BL=03") > reversed_before)
    f0 = named(card, "F0")
    f0.click()
    waittrace(r"AH=1F AL=01 BL=03 CL=04")
    WebDriverWait(d, 10, 0.05).until(lambda _: f0.get_attribute("aria-pressed") == "true")

    for width, height, mobile in ((1280, 800, False), (360, 780, True)):
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        d.save_screenshot(os.path.join(OUTDIR, f"page-{width}x{height}.png"))
    d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    header = [th.text for th in table.find_elements(By.CSS_SELECTOR, "th")]
    if "Step (of 28)" not in header:
        raise Fail(f"the step column does not say its scale: {header}")

    # The console's space: the page says so within a second.
    keys("Space")
    waitstatus(d, "Emergency", 1)
    contrast(d)
    cell = d.find_element(By.CSS_SELECTOR, "#throttles td.speed")
    if cell.value_of_css_property("display") != "table-cell":
        raise Fail("the table's emergency cell is laid out as the card's speed")
    # A speed while the track is off is refused; the notice goes once the track is on.
    speed.send_keys(Keys.RIGHT)
    WebDriverWait(d, 10, 0.05).until(lambda _: d.find_element(By.ID, "notice").text, "a notice")
    keys("Home")
    waitstatus(d, "Track on")
    WebDriverWait(d, 10, 0.05).until(lambda _: not d.find_element(By.ID, "notice").text,
                                     "the notice cleared with the track on")

    # The layout commands of the page.
    named(d, "Switch").send_keys("7")
    named(d, "Throw").click()
    waittrace(r"AH=21 AL=01 BX=0002 CL=04")
    WebDriverWait(d, 10, 0.05).until(lambda _: "7 thrown" in d.find_element(By.ID, "switches").text)
    named(d, "yard").click()
    waittrace(r"AH=21 AL=01 BX=0002 CL=01")
    named(d, "Emergency stop").click()
    waitstatus(d, "Emergency")
    named(d, "Resume").click()
    waitstatus(d, "Track on")

    foreign_origin_refused()

    # Closing the browser stops the locomotive and releases it at once: the browser
    # closes the socket (a lost link would take 10 s).
    before = len(trace())
    d.quit()
    until("the stop and the release",
          lambda: re.search(r"AH=0C AL=0[02] BL=03[^\n]*\n(.*\n)*.*AH=0B BL=03", trace()[before:]), 5)


def notice(d):
    return d.find_element(By.ID, "notice").text


def waitnotice(d, text, seconds=10):
    WebDriverWait(d, seconds, 0.05).until(lambda _: text in notice(d), f"notice '{text}'")


def takeloco(d, n):
    named(d, "Locomotive").clear()
    named(d, "Locomotive").send_keys(str(n))
    named(d, "Take throttle").click()
    return waitnamed(d, d, f"Locomotive {n}", "section")


def rebinding_refused(d):
    """A page of a domain pointed here neither loads nor opens the socket, and says
    which address to open instead."""
    d.get(f"http://{FOREIGN}:{PORT}/")
    body = d.find_element(By.TAG_NAME, "body").text
    if "This console accepts pages opened as http://" not in body:
        raise Fail(f"the foreign domain's page was served: {body[:200]!r}")
    opened = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const s = new WebSocket(`ws://${location.host}/ws`, "vurida");
        s.onopen = () => done(true);
        s.onerror = s.onclose = () => done(false);""")
    if opened:
        raise Fail("a page of a foreign domain opened the socket")


def duplicated_tab(d):
    """A copy of a tab (sessionStorage copied) gets a session of its own: the tabs do not
    take it from each other, and closing the copy leaves the first tab's train alone."""
    d.get(URL)
    waitstatus(d, "Track on")
    card = takeloco(d, 3)
    named(card, "Speed").send_keys(Keys.END)
    waittrace(r"AH=0C AL=1F BL=03")
    first = d.current_window_handle
    d.execute_script("window.open(location.href)")
    WebDriverWait(d, 10, 0.05).until(lambda _: len(d.window_handles) == 2)
    copy = [h for h in d.window_handles if h != first][0]
    d.switch_to.window(copy)
    waitstatus(d, "Track on")
    # Two seconds is two rounds of the old tug of war (a retry a second).
    end = time.monotonic() + 2.5
    while time.monotonic() < end:
        if d.find_elements(By.CSS_SELECTOR, "section.cab"):
            raise Fail("the copy of the tab took the first tab's throttle")
        time.sleep(0.1)
    d.switch_to.window(first)
    if d.find_element(By.ID, "link").text != "Connected" or status(d) != "Track on":
        raise Fail("the first tab lost its link to the copy")
    named(d, "Locomotive 3", "section")
    before = len(trace())
    d.switch_to.window(copy)
    d.close()
    d.switch_to.window(first)
    # The copy says goodbye as it goes: nothing of it may stop the first tab's train.
    time.sleep(2)
    if re.search(r"AH=0C AL=0[02] BL=03|AH=0B BL=03", trace()[before:]):
        raise Fail("closing the copy stopped the first tab's locomotive")
    named(d, "Locomotive 3", "section")


def ready(d):
    """The page open with a card for locomotive 3 (when a scenario runs on its own)."""
    if d.current_url != URL:
        d.get(URL)
        waitstatus(d, "Track on")
    if not d.find_elements(By.CSS_SELECTOR, "section.cab"):
        takeloco(d, 3)


def touch_that_scrolls(d):
    """A finger that lands on the slider and goes down the page moves nothing; the slider
    is not left stuck: after a stop the thumb shows the real speed."""
    ready(d)
    d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": 360, "height": 640, "deviceScaleFactor": 1, "mobile": True})
    d.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 1})
    card = named(d, "Locomotive 3", "section")
    named(card, "Stop").click()
    waittrace(r"AH=0C AL=02 BL=03")
    speed = named(card, "Speed")
    WebDriverWait(d, 10, 0.05).until(lambda _: speed.get_attribute("value") == "0")
    d.execute_script("arguments[0].scrollIntoView({block: 'center'})", speed)
    r = d.execute_script("return arguments[0].getBoundingClientRect().toJSON()", speed)
    x, y = r["x"] + r["width"] * 0.3, r["y"] + r["height"] / 2
    before = len(trace())
    touch = lambda kind, points: d.execute_cdp_cmd(
        "Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
    touch("touchStart", [{"x": x, "y": y}])
    for step in range(1, 11):
        touch("touchMove", [{"x": x, "y": y - 20 * step}])
    touch("touchEnd", [])
    # Whatever the touch set went out at once; give it time to reach the station.
    time.sleep(1)
    if re.search(r"AH=0C AL=(?!0[02])[0-9A-F]{2} BL=03", trace()[before:]):
        raise Fail("a touch that scrolled the page moved the train")
    speed = named(card, "Speed")
    speed.send_keys(Keys.END)
    waittrace(r"AH=0C AL=1F BL=03")
    named(card, "Stop").click()
    WebDriverWait(d, 10, 0.05).until(lambda _: speed.get_attribute("value") == "0",
                                     "the thumb at the real speed after the stop")
    d.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def taken_away(d):
    """A page that loses its locomotive is told who took it."""
    ready(d)
    keys("l")
    waitscreen("Enter loco number:")
    keys("-l", "3 5")
    keys("Enter")
    waitnotice(d, "Locomotive 3 was taken by the console")
    WebDriverWait(d, 10, 0.05).until(
        lambda _: not d.find_elements(By.CSS_SELECTOR, "section.cab"), "the card gone")


def full(d):
    """With every place taken, a page is refused: it says why, as the console told it."""
    d.get("about:blank")  # the page of before lets its place go
    held = []

    def upgraded():
        s = socket.create_connection(("127.0.0.1", int(PORT)), timeout=5)
        s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   f"Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:{PORT}\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
        if reply.startswith(b"HTTP/1.1 101"):
            held.append(s)
            return True
        s.close()  # the page of before still has its place
        return False

    try:
        until("32 pages", lambda: len(held) == 32 or upgraded() and len(held) == 32)
        d.get(URL)
        waitnotice(d, "At most 32 pages at once")
        waitstatus(d, "Not connected")
    finally:
        for s in held:
            s.close()
    waitstatus(d, "Track on", 15)  # a place is free again: the page comes back by itself


def console_gone(d):
    """The console dies: the page says it is not connected and cannot stop trains, and
    offers no control that would seem to."""
    ready(d)
    card = takeloco(d, 4)
    pid = open(os.path.join(WORK, "pid")).read().strip()
    os.kill(int(pid), 9)
    waitstatus(d, "Not connected", 5)
    waitnotice(d, "cannot stop trains now")
    for name in ("Emergency stop", "Take throttle"):
        if named(d, name).is_enabled():
            raise Fail(f"'{name}' is offered without a console")
    if named(card, "Stop").is_enabled():
        raise Fail("the card's Stop is offered without a console")
    # Refused again and again, the page waits longer each time rather than every second.
    WebDriverWait(d, 10, 0.05).until(
        lambda _: "trying again in 4 s" in d.find_element(By.ID, "link").text, "the back-off")


AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".deps",
                   "node_modules", "axe-core", "axe.min.js")


def accessible(d):
    """axe-core finds no violation in the light and the dark theme."""
    with open(AXE) as f:
        d.execute_script(f.read())
    for scheme in ("light", "dark"):
        d.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        found = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document).then((r) => done(r.violations.map(
                (v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)));""")
        if found:
            raise Fail(f"axe-core in the {scheme} theme: {found}")
    d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})


def held(d, button, trace_on, trace_off):
    """A momentary function: on while the button is held, off when it lets go."""
    from selenium.webdriver.common.action_chains import ActionChains
    ActionChains(d).click_and_hold(button).perform()
    waittrace(trace_on)
    before = len(trace())
    ActionChains(d).release(button).perform()
    until("the function off", lambda: re.search(trace_off, trace()[before:]))


def roster(d):
    """Locomotives by name, with their labels, on a page made for a thumb."""
    d.get(URL)
    waitstatus(d, "Track on")
    WebDriverWait(d, 10, 0.05).until(
        lambda _: "V 100 2335" in [o.get_attribute("value") for o in
                                   d.find_elements(By.CSS_SELECTOR, "#roster option")],
        "the roster's names to pick from")
    named(d, "Locomotive").send_keys("V 100 2335")
    named(d, "Take throttle").click()
    card = waitnamed(d, d, "Locomotive 35", "section")
    waittrace(r"AH=0A AL=0[0-7] BL=23")
    WebDriverWait(d, 10, 0.05).until(
        lambda _: card.find_element(By.TAG_NAME, "h3").text.startswith("V 100 2335, locomotive 35"),
        "the card titled with the name")
    labels = [b.text for b in card.find_elements(By.CSS_SELECTOR, "[data-function]")]
    if labels != ["F0 Licht", "F1 Fernlicht", "F2 Pfeife", "F3 Rangiergang", "F4 Kupplung"]:
        raise Fail(f"the function buttons: {labels}")
    held(d, named(card, "F2 Pfeife"), r"AH=1F AL=01 BL=23 CL=01", r"AH=1F AL=00 BL=23 CL=01")
    named(card, "F1 Fernlicht").click()  # latching: on, and stays on
    waittrace(r"AH=1F AL=01 BL=23 CL=00")
    WebDriverWait(d, 10, 0.05).until(
        lambda _: named(card, "F1 Fernlicht").get_attribute("aria-pressed") == "true")

    # The thumb's buttons step on the console's own scale.
    named(card, "Faster").click()
    waittrace(r"AH=0C AL=04 BL=23")
    named(card, "Faster").click()
    waittrace(r"AH=0C AL=05 BL=23")
    WebDriverWait(d, 10, 0.05).until(lambda _: "Step 2 of 28" in card.text, "the step shown")
    for name in ("Faster", "Slower"):
        if named(card, name).size["height"] < 48:
            raise Fail(f"'{name}' is smaller than a thumb")
    # Moving, a direction change waits for a second press.
    other = "Forward" if named(card, "Reverse").get_attribute("aria-pressed") == "true" else "Reverse"
    change = "AH=0D AL=FF BL=23" if other == "Forward" else "AH=0D AL=00 BL=23"
    before = len(trace())
    named(card, other).click()
    WebDriverWait(d, 10, 0.05).until(lambda _: "again to change direction" in card.text,
                                     "the confirmation asked for")
    time.sleep(0.5)
    if change in trace()[before:]:
        raise Fail("the direction changed on one press while moving")
    named(card, other).click()
    waittrace(change)

    accessible(d)
    for width, height, mobile in ((1280, 800, False), (360, 780, True)):
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        d.save_screenshot(os.path.join(OUTDIR, f"roster-{width}x{height}.png"))
        d.execute_script("window.scrollTo(0, document.body.scrollHeight)")
        top = d.execute_script("return document.querySelector('#emergency').getBoundingClientRect().top")
        if not 0 <= top < height or not named(d, "Emergency stop").is_displayed():
            raise Fail(f"the emergency stop scrolled out of view at {width}x{height}")
        d.execute_script("window.scrollTo(0, 0)")
    d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # Escape is the emergency stop, wherever the page is.
    d.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
    waitstatus(d, "Emergency", 1)
    keys("Home")
    waitstatus(d, "Track on")

    # Kept by the browser, the page opens without its console and says so.
    d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        navigator.serviceWorker.ready.then(() => done(true));""")
    keys("x")
    waitscreen("Do you really want to quit?")
    keys("y")
    until("the console to quit", lambda: os.path.exists(os.path.join(WORK, "exit.txt")))
    d.get(URL)
    waitstatus(d, "Not connected")
    waitnotice(d, "cannot stop trains now")


FIELD = {"rebinding": rebinding_refused, "duplicate": duplicated_tab,
         "touch": touch_that_scrolls, "taken": taken_away, "full": full,
         "gone": console_gone}


def field(d):
    for name in (sys.argv[7].split(",") if len(sys.argv) > 7 else FIELD):
        FIELD[name](d)


def main():
    d = browser()
    try:
        {"field": field, "roster": roster}.get(SCENARIO, run)(d)
    except Exception as e:  # a failure of any kind says what and where
        print(f"FAIL: {type(e).__name__}: {e}", file=sys.stderr)
        try:
            d.save_screenshot(os.path.join(OUTDIR, "failure.png"))
        except Exception:
            pass
        return 1
    finally:
        try:
            d.quit()
        except Exception:
            pass
    return 0


sys.exit(main())
