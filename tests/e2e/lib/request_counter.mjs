// A peer that counts what reaches it: it records the path of every request but "/count", which answers
// the list, and gives everything else a 503, so what announces it never opens and the program keeps
// trying it. Run with `node -e` inside the namespace that holds `ip`; prints "ready" once it listens.

/** The counter's program text, for `node -e`. */
export const requestCounter = (ip, port) => `const hits = [];
require("http").createServer((q, r) => {
  if (q.url === "/count") return r.end(JSON.stringify(hits));
  hits.push(q.url);
  r.writeHead(503).end();
}).listen(${port}, "${ip}", () => console.log('"ready"'));`;

/** A counter that answers as a device does (CORS on every answer, preflights allowed) except that every
 * request but "/count" gets a redirect to `location`: a device that points its caller at another host,
 * which the program must not follow. */
export const redirectingCounter = (ip, port, location) => `const hits = [];
const cors = { "access-control-allow-origin": "*", "access-control-allow-methods": "GET, POST, OPTIONS",
  "access-control-allow-headers": "content-type, x-qm4200-session" };
require("http").createServer((q, r) => {
  if (q.url === "/count") return r.end(JSON.stringify(hits));
  if (q.method === "OPTIONS") return r.writeHead(204, cors).end();
  hits.push(q.url);
  r.writeHead(302, { ...cors, location: ${JSON.stringify(location)} }).end();
}).listen(${port}, "${ip}", () => console.log('"ready"'));`;

/** The paths the counter at ip:port has recorded so far. */
export const countAt = async (ip, port) => JSON.parse(await (await fetch(`http://${ip}:${port}/count`)).text());
