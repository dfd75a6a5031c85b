// The page's files kept for a start without the network: the network first, so that a
// console's newer page always wins, and the kept copy only when it cannot be reached,
// where the page then says that it is not connected. The socket is never kept.
"use strict";

const KEPT = "vurida-page";
const FILES = ["/", "/app.js", "/style.css", "/favicon.ico", "/manifest.webmanifest"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(KEPT).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== location.origin || !FILES.includes(url.pathname))
    return;
  event.respondWith(
    fetch(event.request)
      .then((answer) => {
        if (answer.ok) {
          const copy = answer.clone();
          caches.open(KEPT).then((c) => c.put(event.request, copy));
        }
        return answer;
      })
      .catch(() => caches.match(event.request)));
});
