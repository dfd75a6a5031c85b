// The page: one WebSocket to the console, told every change, never polling. What the
// console sends is drawn as it comes; what a person does is sent as it happens.
"use strict";

const $ = (id) => document.getElementById(id);
const ALIVE_MS = 2000;     // the console stops a page's trains after 10 s without a word
const SILENT_MS = 3 * ALIVE_MS;  // the console answers every alive: quiet longer, it is gone
const RETRY_MS = 1000;     // the first retry; doubling after each refusal, up to a minute
const LONGEST_RETRY_MS = 60000;
const GONE = "Not connected to the console: this page cannot stop trains now";

let socket = null;
let session = null;        // this tab's own: kept in memory, so a copy of the tab has none
let aliveTimer = null;
let heard = 0;             // when the console last said something
let retries = 0;           // refused or failed in a row
let lastlocos = [];        // the cards' locomotives when the link went
let rejoining = null;      // the session asked back on reconnecting
const cabs = new Map();    // cab number: its card
let roster = [];           // the console's roster: {loco, name, functions?}
const DIRECTION_MS = 3000; // a direction change while moving waits this long for its confirmation

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function connect() {
  const s = new WebSocket(`ws://${location.host}/ws`, "vurida");
  socket = s;
  let opened = false;
  s.onopen = () => {
    opened = true;
    retries = 0;
    heard = Date.now();
    $("link").textContent = "Connected";
    rejoining = session;
    if (session) send({ type: "rejoin", session });
    aliveTimer = setInterval(() => {
      if (Date.now() - heard > SILENT_MS) return lose(s, true);
      send({ type: "alive" });
    }, ALIVE_MS);
  };
  s.onmessage = (event) => {
    heard = Date.now();
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    const handle = handlers[message.type];
    if (handle) handle(message);
  };
  s.onclose = () => lose(s, opened);
}

// The link is gone (closed, refused, or silent): nothing on the page may look as if it
// still drove or stopped trains. A refusal is asked for its reason and retried later.
function lose(s, opened) {
  if (s !== socket) return;
  s.onopen = s.onmessage = s.onclose = null;
  if (s.readyState !== WebSocket.CLOSED) s.close();
  socket = null;
  clearInterval(aliveTimer);
  if (cabs.size) lastlocos = [...cabs.values()].map((card) => card.loco);
  showgone();
  const wait = Math.min(RETRY_MS * 2 ** retries, LONGEST_RETRY_MS);
  retries += 1;
  $("link").textContent = `Disconnected: trying again in ${Math.round(wait / 1000)} s`;
  if (!opened) askwhy();
  setTimeout(connect, wait);
}

// The browser does not tell a script why a socket was refused: the console says it again.
function askwhy() {
  fetch("/ws", { cache: "no-store" })
    .then((r) => (r.ok ? null : r.text()))
    .then((why) => { if (why && !socket) $("notice").textContent = `${GONE}. ${why}`; })
    .catch(() => {});
}

function showgone() {
  showtrack("Not connected");
  for (const e of document.querySelectorAll("main button, main input, #emergency")) e.disabled = true;
  $("notice").textContent = GONE;
}

const handlers = {
  hello(m) {
    if (m.session === rejoining) lastlocos = [];  // back with its throttles
    session = m.session;
    access(m);
  },
  access,
  alive() {},
  layout(m) {
    if ("track" in m) showtrack(m.track);
    if ("throttles" in m) showthrottles(m.throttles);
    if ("switches" in m) showswitches(m.switches);
    if ("routes" in m) showroutes(m.routes);
    if ("route" in m) $("route").textContent = m.route || "none";
    if ("console" in m) $("console").textContent = m.console.join("\n");
    if ("roster" in m) showroster(m.roster);
  },
  cabs(m) { showcabs(m.cabs); },
  gone(m) {
    $("notice").textContent = lastlocos.map((n) => `Locomotive ${n} was let go: ${m.why}.`).join(" ");
    lastlocos = [];
  },
  refused(m) { $("notice").textContent = m.reason; },
};

let driving = false;

// Watching needs nothing; driving may need the pin; the emergency stop is open to all.
function access(m) {
  driving = m.driving;
  $("pinform").hidden = !m.pin || m.driving;
  for (const e of document.querySelectorAll("#pinform input, #pinform button, #take input"))
    e.disabled = false;
  for (const b of document.querySelectorAll("#take button, #commands button, #commands input, .cab button, .cab input"))
    b.disabled = !m.driving;
  $("emergency").disabled = false;
  for (const card of cabs.values()) fitsteps(card);
  if ($("notice").textContent === GONE || m.driving) $("notice").textContent = "";
}

// The names a person may pick a locomotive by; a number still works.
function showroster(list) {
  roster = list;
  const options = list.map((r) => {
    const o = document.createElement("option");
    o.value = r.name;
    o.label = `${r.name} (${r.loco})`;
    return o;
  });
  $("roster").replaceChildren(...options);
  const named = list.some((r) => r.name !== `Loco ${r.loco}`);
  $("byname").hidden = !named;
  $("loco").inputMode = named ? "text" : "numeric";
  for (const card of cabs.values()) dress(card);
}

// What a person typed in the locomotive field: a number, or a name of the roster (also
// as the picker shows it, "NAME (N)"); 0 for neither.
function locomotive(text) {
  const t = text.trim();
  if (/^\d+$/.test(t)) return Number(t);
  const entry = roster.find((r) => r.name === t || `${r.name} (${r.loco})` === t);
  return entry ? entry.loco : 0;
}

function rostered(loco) { return roster.find((r) => r.loco === loco && r.functions); }

// A card's title and function buttons as the roster names and labels them.
function dress(card) {
  const entry = roster.find((r) => r.loco === card.loco);
  const name = entry && entry.name !== `Loco ${card.loco}` ? `${entry.name}, locomotive` : "Locomotive";
  card.querySelector("h3").textContent =
    `${name} ${card.loco} on throttle ${card.throttle}` + (card.stopped ? ": stopped" : "");
  const labels = rostered(card.loco);
  for (const b of card.querySelectorAll("[data-function]")) {
    const n = Number(b.dataset.function);
    const f = labels && labels.functions[n];
    b.textContent = f && f.label ? `F${n} ${f.label}` : `F${n}`;
    b.dataset.momentary = f && f.momentary ? "true" : "false";
  }
}

function showtrack(text) {
  const t = $("track");
  // What was said while the track was off or stopped is old news once it is back on.
  if (text === "Track on" && t.textContent !== text && socket) $("notice").textContent = "";
  t.textContent = text;
  t.className = text === "Emergency" ? "emergency" : text === "Track on" ? "on"
    : text === "Not connected" ? "gone" : "";
}

function cell(row, text, cls) {
  const td = row.insertCell();
  td.textContent = text;
  if (cls) td.className = cls;
  return td;
}

function showthrottles(rows) {
  const body = $("throttles").tBodies[0];
  body.replaceChildren();
  for (const r of rows) {
    const tr = body.insertRow();
    tr.className = r.emergency ? "emergency" : "";
    cell(tr, r.number);
    if (r.state === "unavailable") {
      cell(tr, "Unavailable", "off").colSpan = 9;
      continue;
    }
    cell(tr, r.type);
    if (r.emergency) {
      cell(tr, "*EMERGENCY*", "speed").colSpan = 2;
    } else {
      cell(tr, r.step, "speed");
      cell(tr, r.forward ? "FORWARD" : "REVERSE");
    }
    if (r.state === "unplugged") {
      cell(tr, "Unplugged", "off").colSpan = 5;
    } else {
      for (const on of r.functions) cell(tr, on ? "ON" : "OFF", on ? "" : "off");
    }
    cell(tr, r.locos.join(" "));
  }
}

function showswitches(list) {
  const ul = $("switches");
  ul.replaceChildren();
  for (const s of list) {
    const li = document.createElement("li");
    li.textContent = `${s.number} ${s.thrown ? "thrown" : "closed"}`;
    li.className = s.thrown ? "thrown" : "closed";
    ul.append(li);
  }
  if (!list.length) {
    const li = document.createElement("li");
    li.className = "none";
    li.textContent = "none set yet";
    ul.append(li);
  }
}

function showroutes(names) {
  const group = $("routes");
  group.replaceChildren();
  for (const name of names) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = name;
    b.disabled = !driving || !socket;
    b.onclick = () => send({ type: "route", name });
    group.append(b);
  }
}

// A finger that moves the thumb along drives; one that goes up or down the page scrolls
// it, and then nothing was sent: a touch is taken only once it moved sideways, or when
// it lifts where it landed (a tap on the track). Whatever ends it, the thumb shows the
// speed the console reports again.
const SLIDE_PX = 8;

function makecab(id) {
  const card = $("cabtemplate").content.firstElementChild.cloneNode(true);
  const range = card.querySelector("input[type=range]");
  range.setAttribute("aria-label", "Speed");
  card.real = 0;  // the speed as the console last told it
  let touch = null;  // a touch not yet known to be a slide: where it landed
  const speed = () => send({ type: "speed", cab: id, speed: Number(range.value) });
  const settle = () => {
    card.dragging = false;
    touch = null;
    range.value = card.real;
    card.querySelector("output").textContent = card.real;
  };
  range.addEventListener("input", () => {
    card.querySelector("output").textContent = range.value;
    if (!touch) speed();
  });
  range.addEventListener("pointerdown", (e) => {
    card.dragging = true;
    touch = e.pointerType === "touch" ? { x: e.clientX, y: e.clientY } : null;
  });
  range.addEventListener("pointermove", (e) => {
    if (!touch || Math.abs(e.clientX - touch.x) < SLIDE_PX) return;
    if (Math.abs(e.clientY - touch.y) > Math.abs(e.clientX - touch.x)) return;
    touch = null;  // a slide: what it set so far goes now
    speed();
  });
  range.addEventListener("pointerup", () => {
    if (touch) speed();
    touch = null;
    card.dragging = false;
  });
  range.addEventListener("pointercancel", settle);
  range.addEventListener("lostpointercapture", () => { if (touch) settle(); else card.dragging = false; });
  // A thumb's way to the speed: one step of the console's scale a press.
  const bystep = (by) => {
    const v = speedof(Math.min(Math.max(stepof(card.real, card.steps) + by, 0), card.steps), card.steps);
    range.value = v;
    send({ type: "speed", cab: id, speed: v });
  };
  // A train that moves changes direction only when the same button is pressed again.
  let armed = null;
  const direction = (forward, b) => {
    const turning = card.real > 0 && b.getAttribute("aria-pressed") !== "true";
    if (turning && armed !== b) {
      armed = b;
      card.querySelector(".confirm").textContent =
        `Press ${b.textContent} again to change direction while moving`;
      setTimeout(() => { if (armed === b) disarm(); }, DIRECTION_MS);
      return;
    }
    disarm();
    send({ type: "direction", cab: id, forward });
  };
  const disarm = () => {
    armed = null;
    card.querySelector(".confirm").textContent = "";
  };
  const actions = {
    slower: () => bystep(-1),
    faster: () => bystep(1),
    forward: (b) => direction(true, b),
    reverse: (b) => direction(false, b),
    stop: () => { settle(); send({ type: "stop", cab: id }); },
    release: () => send({ type: "release", cab: id }),
  };
  for (const b of card.querySelectorAll("[data-do]")) b.onclick = () => actions[b.dataset.do](b);
  for (const b of card.querySelectorAll("[data-function]")) functionbutton(card, id, b);
  for (const e of card.querySelectorAll("button, input")) e.disabled = !driving;
  $("cabs").append(card);
  return card;
}

// A function button: a latching one toggles on a press; a momentary one (a horn, of the
// roster) is on while a finger, the mouse or the key holds it, and off when it lets go
// or is taken away.
function functionbutton(card, id, b) {
  const n = Number(b.dataset.function);
  const set = (on) => send({ type: "function", cab: id, number: n, on });
  const momentary = () => b.dataset.momentary === "true";
  let held = false;
  const hold = (e) => {
    if (!momentary() || held || b.disabled) return;
    if (e.type === "pointerdown") b.setPointerCapture(e.pointerId);
    held = true;
    set(true);
  };
  const letgo = () => {
    if (!held) return;
    held = false;
    set(false);
  };
  b.addEventListener("pointerdown", hold);
  for (const ev of ["pointerup", "pointercancel", "lostpointercapture", "blur"])
    b.addEventListener(ev, letgo);
  b.addEventListener("keydown", (e) => { if ((e.key === " " || e.key === "Enter") && !e.repeat) hold(e); });
  b.addEventListener("keyup", (e) => { if (e.key === " " || e.key === "Enter") letgo(); });
  b.addEventListener("contextmenu", (e) => { if (momentary()) e.preventDefault(); });
  b.onclick = () => { if (!momentary()) set(b.getAttribute("aria-pressed") !== "true"); };
}

// The console's speed steps: a speed 0-126 as the step it runs on, and back.
function stepof(v, steps) { return v <= 0 ? 0 : Math.min(Math.max(Math.floor((v * steps + 125) / 126), 1), steps); }
function speedof(step, steps) { return Math.floor((step * 126) / steps); }

function fitsteps(card) {
  const [step, of] = card.querySelectorAll(".step span");
  step.textContent = stepof(card.real, card.steps);
  of.textContent = card.steps;
}

function showcabs(list) {
  const seen = new Set();
  for (const c of list) {
    seen.add(c.cab);
    const card = cabs.get(c.cab) || makecab(c.cab);
    cabs.set(c.cab, card);
    card.loco = c.loco;
    card.real = Math.max(c.speed, 0);
    card.steps = c.steps || 28;
    card.throttle = c.throttle;
    card.stopped = c.speed < 0;
    card.setAttribute("aria-label", `Locomotive ${c.loco}`);
    dress(card);
    fitsteps(card);
    const range = card.querySelector("input[type=range]");
    if (!card.dragging || c.speed <= 0) {  // a stop shows at once, under a finger too
      range.value = card.real;
      card.querySelector("output").textContent = card.real;
    }
    card.querySelector("[data-do=forward]").setAttribute("aria-pressed", String(c.forward));
    card.querySelector("[data-do=reverse]").setAttribute("aria-pressed", String(!c.forward));
    c.functions.forEach((on, n) =>
      card.querySelector(`[data-function="${n}"]`).setAttribute("aria-pressed", String(on)));
  }
  for (const [id, card] of cabs)
    if (!seen.has(id)) {
      card.remove();
      cabs.delete(id);
    }
}

$("take").addEventListener("submit", (e) => {
  e.preventDefault();
  const loco = locomotive($("loco").value);
  if (loco < 1 || loco > 127) {
    $("notice").textContent = `No locomotive "${$("loco").value}": a number 1-127, or a name of the roster`;
    return;
  }
  send({ type: "take", loco });
});
$("pinform").addEventListener("submit", (e) => {
  e.preventDefault();
  send({ type: "pin", pin: $("pin").value });
  $("pin").value = "";
});
$("switchform").addEventListener("submit", (e) => {
  e.preventDefault();
  send({ type: "switch", number: Number($("switch").value), thrown: e.submitter.value === "throw" });
});
$("emergency").onclick = () => {
  for (const card of cabs.values()) card.dragging = false;
  send({ type: "emergency" });
};
$("resume").onclick = () => send({ type: "resume" });
// Escape stops every train from anywhere on the page, as space does on the console.
addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !$("emergency").disabled) $("emergency").click();
});
// A page that is closed lets go at once; one that only lost its link gets 10 s.
addEventListener("pagehide", () => {
  send({ type: "bye" });
  session = null;
});

showgone();
$("link").textContent = "Connecting…";
connect();
// Installed on a home screen, the page opens without the network too, and says it is
// not connected. Browsers allow this on localhost and over HTTPS only.
if ("serviceWorker" in navigator) navigator.serviceWorker.register("/sw.js").catch(() => {});
