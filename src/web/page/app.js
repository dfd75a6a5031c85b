// The page: one WebSocket to the console, told every change, never polling. What the
// console sends is drawn as it comes; what a person does is sent as it happens.
"use strict";

const $ = (id) => document.getElementById(id);
const ALIVE_MS = 2000;     // the console stops a page's trains after 10 s without a word
const RECONNECT_MS = 1000;

let socket = null;
let aliveTimer = null;
const cabs = new Map();    // cab number: its card

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`, "vurida");
  socket.onopen = () => {
    $("link").textContent = "Connected";
    const session = sessionStorage.getItem("vurida-session");
    if (session) send({ type: "rejoin", session });
    aliveTimer = setInterval(() => send({ type: "alive" }), ALIVE_MS);
  };
  socket.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    const handle = handlers[message.type];
    if (handle) handle(message);
  };
  socket.onclose = () => {
    clearInterval(aliveTimer);
    $("link").textContent = "Disconnected: trying again";
    setTimeout(connect, RECONNECT_MS);
  };
}

const handlers = {
  hello(m) {
    sessionStorage.setItem("vurida-session", m.session);
    access(m);
  },
  access,
  layout(m) {
    if ("track" in m) showtrack(m.track);
    if ("throttles" in m) showthrottles(m.throttles);
    if ("switches" in m) showswitches(m.switches);
    if ("routes" in m) showroutes(m.routes);
    if ("route" in m) $("route").textContent = m.route || "none";
    if ("console" in m) $("console").textContent = m.console.join("\n");
  },
  cabs(m) { showcabs(m.cabs); },
  refused(m) { $("notice").textContent = m.reason; },
};

function access(m) {
  $("pinform").hidden = !m.pin || m.driving;
  for (const b of document.querySelectorAll("#take button, #commands button"))
    b.disabled = !m.driving;
  if (m.driving) $("notice").textContent = "";
}

function showtrack(text) {
  const t = $("track");
  t.textContent = text;
  t.className = text === "Emergency" ? "emergency" : text === "Track on" ? "on" : "";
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
    b.disabled = $("emergency").disabled;
    b.onclick = () => send({ type: "route", name });
    group.append(b);
  }
}

function makecab(id) {
  const card = $("cabtemplate").content.firstElementChild.cloneNode(true);
  const range = card.querySelector("input[type=range]");
  range.setAttribute("aria-label", "Speed");
  range.addEventListener("input", () => {
    card.querySelector("output").textContent = range.value;
    send({ type: "speed", cab: id, speed: Number(range.value) });
  });
  // While a finger is on the slider, what the console says does not move it.
  range.addEventListener("pointerdown", () => { card.dragging = true; });
  range.addEventListener("pointerup", () => { card.dragging = false; });
  const actions = {
    forward: () => send({ type: "direction", cab: id, forward: true }),
    reverse: () => send({ type: "direction", cab: id, forward: false }),
    stop: () => send({ type: "stop", cab: id }),
    release: () => send({ type: "release", cab: id }),
  };
  for (const b of card.querySelectorAll("[data-do]")) b.onclick = actions[b.dataset.do];
  for (const b of card.querySelectorAll("[data-function]"))
    b.onclick = () => send({
      type: "function", cab: id, number: Number(b.dataset.function),
      on: b.getAttribute("aria-pressed") !== "true",
    });
  $("cabs").append(card);
  return card;
}

function showcabs(list) {
  const seen = new Set();
  for (const c of list) {
    seen.add(c.cab);
    const card = cabs.get(c.cab) || makecab(c.cab);
    cabs.set(c.cab, card);
    card.setAttribute("aria-label", `Locomotive ${c.loco}`);
    card.querySelector("h3").textContent =
      `Locomotive ${c.loco} on throttle ${c.throttle}` + (c.speed < 0 ? ": stopped" : "");
    const range = card.querySelector("input[type=range]");
    if (!card.dragging) range.value = Math.max(c.speed, 0);
    card.querySelector("output").textContent = Math.max(c.speed, 0);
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
  send({ type: "take", loco: Number($("loco").value) });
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
$("emergency").onclick = () => send({ type: "emergency" });
$("resume").onclick = () => send({ type: "resume" });
// A page that is closed lets go at once; one that only lost its link gets 10 s.
addEventListener("pagehide", () => {
  send({ type: "bye" });
  sessionStorage.removeItem("vurida-session");
});

connect();
