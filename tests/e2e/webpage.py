#!/usr/bin/python3
"""The browser page in a real, headless Chromium, against the console in tmux.

  webpage.py PORT WORK TMUXSOCKET OUTDIR PIN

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
URL = f"http://127.0.0.1:{PORT}/"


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


def run(d):
    d.get(URL)
    waitstatus(d, "Track on")
    table = waitnamed(d, d, "Throttles", "table")
    if len(table.find_elements(By.CSS_SELECTOR, "tbody tr")) != 9:
        raise Fail("the throttle table has not nine rows")

    # Watching needs no pin; driving does.
    take = named(d, "Take throttle")
    if take.is_enabled():
        raise Fail("Take throttle works before the pin")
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
    named(card, "Forward").click()
    waittrace(r"AH=0D AL=FF BL=03")
    until("the panel's direction", lambda: re.search(r"^ \d W  28 FORWARD", screen(), re.M))
    reversed_before = trace().count("AH=0D AL=00 BL=03")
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

    # The console's space: the page says so within a second.
    keys("Space")
    waitstatus(d, "Emergency", 1)
    keys("Home")
    waitstatus(d, "Track on")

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


def main():
    d = browser()
    try:
        run(d)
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
