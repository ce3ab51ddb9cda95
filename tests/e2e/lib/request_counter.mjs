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

/** The paths the counter at ip:port has recorded so far. */
export const countAt = async (ip, port) => JSON.parse(await (await fetch(`http://${ip}:${port}/count`)).text());
