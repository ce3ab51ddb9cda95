// A raw mDNS responder for the test network: announces "_qm4200_server._tcp" instances with whatever
// host addresses a test gives, which no avahi-daemon would publish (127.0.0.1, ::1, ...), and answers the
// queries for them. Run inside a namespace of the test network, where it shares UDP 5353 with that
// namespace's own avahi-daemon:
//
//   node mdns_announcer.mjs '{"interfaceIp": "10.77.0.40", "services": [...], "hosts": {...}}'
//
// services: [{instance, port, target}] (target without ".local"); or {prefix, count, port, target}
// for count instances named prefix0001, prefix0002, ...; hosts: {target: [address, ...]}.
// Prints "ready" once it has sent its first announcement and "announced" once the last of its repeats is
// out; ends on SIGTERM with goodbyes.
import dgram from 'node:dgram';
import net from 'node:net';
import dnsPacket from 'dns-packet';

const TYPE = '_qm4200_server._tcp.local';
const GROUP = '224.0.0.251';
const PORT = 5353;
const TTL = 4500; // long, so no cache entry expires during a test
// Records per packet: well below one Ethernet frame, as every responder keeps them.
const PER_PACKET = 12;

const config = JSON.parse(process.argv[2] ?? '{}');
const services = [];
for (const entry of config.services ?? []) {
  if (entry.count) {
    for (let i = 1; i <= entry.count; i++) {
      services.push({
        instance: `${entry.prefix}${String(i).padStart(4, '0')}`,
        port: entry.port,
        target: entry.target
      });
    }
  } else {
    services.push(entry);
  }
}
const hosts = config.hosts ?? {};

const fullName = (s) => `${s.instance}.${TYPE}`;
const hostName = (target) => `${target}.local`;

function hostRecords(target, ttl) {
  return (hosts[target] ?? []).map((address) => ({
    name: hostName(target),
    type: net.isIPv6(address) ? 'AAAA' : 'A',
    class: 'IN',
    flush: true,
    ttl,
    data: address
  }));
}

function serviceRecords(s, ttl) {
  return [
    { name: TYPE, type: 'PTR', class: 'IN', ttl, data: fullName(s) },
    {
      name: fullName(s),
      type: 'SRV',
      class: 'IN',
      flush: true,
      ttl,
      data: { priority: 0, weight: 0, port: s.port, target: hostName(s.target) }
    },
    { name: fullName(s), type: 'TXT', class: 'IN', flush: true, ttl, data: [''] }
  ];
}

function allRecords(ttl) {
  const records = services.flatMap((s) => serviceRecords(s, ttl));
  for (const target of new Set(services.map((s) => s.target))) records.push(...hostRecords(target, ttl));
  return records;
}

const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });

// Packets go out one at a time, a moment apart: a burst of hundreds would overrun the receivers'
// socket buffers, and what they drop they may not ask for again for a long while.
let queue = Promise.resolve();
function send(records) {
  for (let i = 0; i < records.length; i += PER_PACKET) {
    const answers = records.slice(i, i + PER_PACKET);
    const packet = dnsPacket.encode({ type: 'response', id: 0, flags: dnsPacket.AUTHORITATIVE_ANSWER, answers });
    queue = queue
      .then(() => new Promise((resolve) => socket.send(packet, PORT, GROUP, resolve)))
      .then(() => new Promise((resolve) => setTimeout(resolve, 2)));
  }
  return queue;
}

// What a query asks of us: the instance list (without the instances the asker lists as known), one
// instance's records, or a host's addresses.
function answersFor(question, known) {
  const name = question.name.toLowerCase();
  const any = question.type === 'ANY';
  if (name === TYPE.toLowerCase() && (any || question.type === 'PTR')) {
    return services.filter((s) => !known.has(fullName(s).toLowerCase())).map((s) => serviceRecords(s, TTL)[0]);
  }
  const service = services.find((s) => fullName(s).toLowerCase() === name);
  if (service) {
    return serviceRecords(service, TTL)
      .slice(1)
      .filter((r) => any || r.type === question.type)
      .concat(hostRecords(service.target, TTL));
  }
  const target = Object.keys(hosts).find((t) => hostName(t).toLowerCase() === name);
  if (target) return hostRecords(target, TTL).filter((r) => any || r.type === question.type);
  return [];
}

// A querier that knows more answers than fit in one packet sets the truncated bit and sends the rest of
// its known answers in the packets that follow. As a responder must, the answer waits for them (up to
// 450 ms after the last truncated packet), so an instance the asker already holds is not sent again:
// re-sending a thousand instances for every query would overrun a busy asker the same way each time.
const CONTINUATION_WAIT_MS = 450;
const pending = new Map(); // by asker address and port: { questions, known, timer }

function answerQuery(questions, known) {
  const answers = questions.flatMap((q) => answersFor(q, known));
  if (answers.length > 0) void send(answers);
}

socket.on('message', (message, from) => {
  let packet;
  try {
    packet = dnsPacket.decode(message);
  } catch {
    return;
  }
  if (packet.type !== 'query') return;
  const asker = `${from.address}:${from.port}`;
  const query = pending.get(asker) ?? { questions: [], known: new Set(), timer: undefined };
  query.questions.push(...(packet.questions ?? []));
  for (const a of packet.answers ?? []) if (a.type === 'PTR') query.known.add(String(a.data).toLowerCase());
  clearTimeout(query.timer);
  if (packet.flag_tc) {
    query.timer = setTimeout(() => {
      pending.delete(asker);
      answerQuery(query.questions, query.known);
    }, CONTINUATION_WAIT_MS);
    pending.set(asker, query);
    return;
  }
  pending.delete(asker);
  answerQuery(query.questions, query.known);
});

socket.bind(PORT, () => {
  socket.setMulticastInterface(config.interfaceIp);
  socket.addMembership(GROUP, config.interfaceIp);
  socket.setMulticastTTL(255);
  socket.setMulticastLoopback(false);
  void send(allRecords(TTL)).then(() => console.log('"ready"'));
  // Announced twice more, a second apart, as a responder does, so a lost first packet costs nothing.
  let repeats = 0;
  const timer = setInterval(() => {
    const sent = send(allRecords(TTL));
    if (++repeats < 2) return;
    clearInterval(timer);
    void sent.then(() => console.log('"announced"'));
  }, 1000);
});

process.on('SIGTERM', () => {
  void send(allRecords(0)).finally(() => process.exit(0));
});
