// Scripts the log-view benchmark runs inside the page, as text for WebDriver.

// A frame monitor and an input probe. The monitor records the gap between consecutive frames; the
// probe posts a task every 50 ms, as an input event would arrive, and records how long until a frame
// could show its effect (the task's wait, then the wait for the next frame).
export const installMonitor = `
  if (window.__bench) return;
  const bench = (window.__bench = { gaps: [], latencies: [], running: false });
  bench.start = () => {
    bench.gaps = [];
    bench.latencies = [];
    bench.running = true;
    let last = performance.now();
    const frame = (now) => {
      if (!bench.running) return;
      bench.gaps.push(now - last);
      last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const channel = new MessageChannel();
    let posted = 0;
    channel.port1.onmessage = () => requestAnimationFrame(() => bench.latencies.push(performance.now() - posted));
    bench.probe = setInterval(() => {
      posted = performance.now();
      channel.port2.postMessage(0);
    }, 50);
  };
  bench.stop = () => {
    bench.running = false;
    clearInterval(bench.probe);
    const sorted = [...bench.latencies].sort((a, b) => a - b);
    const spent = bench.gaps.reduce((a, b) => a + b, 0);
    return {
      longestGapMs: Math.max(0, ...bench.gaps),
      fps: spent > 0 ? (bench.gaps.length / spent) * 1000 : 0,
      latencyMs: sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0,
    };
  };`;

// The reference: a plain windowed list in the same page, fed by its own stream of the same log. It keeps
// every line, draws the 16 px rows in view of a 320 px box at most once a frame and follows the end.
export const installReference = `
  const [url] = args;
  const box = document.createElement('div');
  box.id = 'bench-reference';
  box.style.cssText = 'position:fixed;left:40px;top:40px;width:700px;height:320px;overflow:auto;z-index:9999;' +
    'background:#fff;color:#000;font:12px/16px monospace;white-space:pre';
  const spacer = document.createElement('div');
  spacer.style.position = 'relative';
  box.append(spacer);
  document.body.append(box);
  const lines = [];
  let frame = 0;
  const draw = () => {
    frame = 0;
    spacer.style.height = lines.length * 16 + 'px';
    box.scrollTop = box.scrollHeight;
    const first = Math.max(0, Math.floor(box.scrollTop / 16) - 10);
    const last = Math.min(lines.length, first + 40);
    const rows = [];
    for (let i = first; i < last; i++) {
      const row = document.createElement('div');
      row.className = 'bench-row';
      row.style.cssText = 'position:absolute;left:0;height:16px;top:' + i * 16 + 'px';
      row.textContent = lines[i];
      rows.push(row);
    }
    spacer.replaceChildren(...rows);
  };
  const abort = new AbortController();
  window.__benchReference = { stop: () => { abort.abort(); box.remove(); } };
  const answer = await fetch(url, { signal: abort.signal });
  const reader = answer.body.getReader();
  const decoder = new TextDecoder();
  let rest = '';
  (async () => {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      const blocks = (rest + decoder.decode(value, { stream: true })).split('\\n\\n');
      rest = blocks.pop();
      for (const block of blocks) {
        const data = block.split('\\n').find((l) => l.startsWith('data:'));
        if (!data || !block.includes('event: log')) continue;
        lines.push(JSON.parse(data.slice(5)).line);
      }
      if (frame === 0) frame = requestAnimationFrame(draw);
    }
  })().catch(() => {});
  return true;`;

export const referenceLastRow = `
  const rows = document.querySelectorAll('#bench-reference .bench-row');
  return rows.length ? rows[rows.length - 1].textContent : '';`;

// The windowed view's rows, or an older view's rows (every line a child of the box).
export const appLastRow = `
  const rows = document.querySelectorAll('[data-slot=log-box] [data-slot=log-row], [data-slot=log-box] > div');
  return rows.length ? rows[rows.length - 1].textContent : '';`;
