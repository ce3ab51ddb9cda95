// The test network's raw mDNS announcer answers as a responder must: a querier that lists more known
// answers than fit in one packet sends them over several (the truncated bit set on all but the last), and
// only the instances it does not list come back. Re-sending all thousand of a flood for every query
// would overrun a busy querier the same way each time, so the same instances would be lost each time.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { repo } from '../lib/app.mjs';
import { startedWith } from '../lib/one_device_net.mjs';
import { needsDnsPacket, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const flood = { name: 'qm-flood', ip: '10.77.0.40', prefix: 'flood-', count: 1000, port: 8080 };
const TYPE = '_qm4200_server._tcp.local';

// Runs in the host side: asks for the type listing the first `known` instances as known answers, forty
// to a packet, then asks for one instance's SRV record. The announcer sends its answers in order, so
// once the SRV answer is in, every answer to the first query is too. Prints the instances sent back.
const querier = (known) => `
import dgram from "node:dgram";
import dnsPacket from ${JSON.stringify(path.join(repo, 'tests/e2e/node_modules/dns-packet/index.js'))};
const TYPE = ${JSON.stringify(TYPE)};
const name = (i) => "${flood.prefix}" + String(i).padStart(4, "0") + "." + TYPE;
const socket = dgram.createSocket({ type: "udp4", reuseAddr: true });
const sent = new Set();
socket.on("message", (message) => {
  let packet;
  try { packet = dnsPacket.decode(message); } catch { return; }
  if (packet.type !== "response") return;
  for (const a of packet.answers) {
    if (a.type === "PTR" && a.name === TYPE) sent.add(a.data);
    if (a.type === "SRV" && a.name === name(1)) {
      console.log(JSON.stringify([...sent].sort()));
      process.exit(0);
    }
  }
});
socket.bind(5353, () => {
  socket.addMembership("224.0.0.251", "10.77.0.1");
  socket.setMulticastInterface("10.77.0.1");
  const answers = Array.from({ length: ${known} }, (_, i) => ({ name: TYPE, type: "PTR", class: "IN", ttl: 4500, data: name(i + 1) }));
  const packets = [];
  for (let i = 0; i < answers.length; i += 40) packets.push(answers.slice(i, i + 40));
  if (packets.length === 0) packets.push([]);
  packets.forEach((chunk, i) => {
    const last = i === packets.length - 1;
    socket.send(dnsPacket.encode({ type: "query", id: 0, flags: last ? 0 : dnsPacket.TRUNCATED_RESPONSE,
      questions: i === 0 ? [{ name: TYPE, type: "PTR" }] : [], answers: chunk }), 5353, "224.0.0.251");
  });
  socket.send(dnsPacket.encode({ type: "query", id: 0, questions: [{ name: name(1), type: "SRV" }] }), 5353, "224.0.0.251");
});`;

const why = skipReason(needsRoot, needsDnsPacket);

describe("the test network's mDNS announcer", { skip: why }, () => {
  const env = { ...process.env };
  let announcer;

  before(async () => {
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    execFileSync(testnet, ['add-host', flood.name, flood.ip], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    const announcement = {
      interfaceIp: flood.ip,
      services: [{ prefix: flood.prefix, count: flood.count, port: flood.port, target: 'flood-host' }],
      hosts: { 'flood-host': [flood.ip] }
    };
    announcer = spawn(
      testnet,
      [
        'exec',
        flood.name,
        process.execPath,
        path.join(repo, 'tests/e2e/lib/mdns_announcer.mjs'),
        JSON.stringify(announcement)
      ],
      { env, stdio: ['ignore', 'pipe', 'inherit'] }
    );
    // Its own announcements carry every instance: the queries come after the last of them.
    await startedWith(announcer, '"announced"', 'the mDNS announcer');
  });

  after(() => {
    announcer?.kill('SIGTERM');
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  });

  it('sends back only the instances a query over several packets does not list as known', () => {
    const ask = (known) =>
      JSON.parse(
        execFileSync(testnet, ['exec-host', process.execPath, '--input-type=module', '-e', querier(known)], {
          env,
          encoding: 'utf8'
        })
      );
    const instance = (i) => `${flood.prefix}${String(i).padStart(4, '0')}.${TYPE}`;
    const tail = Array.from({ length: 10 }, (_, i) => instance(991 + i));
    assert.deepEqual(ask(990), tail);
    assert.equal(ask(0).length, flood.count);
  });
});
