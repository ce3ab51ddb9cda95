import { describe, expect, it } from 'vitest';
import { noticeStreamCutOffs } from './streamCutOffNotice';

function deviceWithStream(host: string, serial: string) {
  const listeners = new Set<(reason: string) => void>();
  return {
    host,
    info: { model: 'QM4264R', serial_number: serial, firmware_version: '0.5.0' },
    events: {
      onCutOff(listener: (reason: string) => void) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      }
    },
    cutOff: (reason: string) => listeners.forEach((listener) => listener(reason))
  };
}

describe('the notice of a stream cut off', () => {
  it('names the device and the reason, one notice per device, until it is stopped', () => {
    const notices: string[][] = [];
    const flood = deviceWithStream('10.77.0.51:8080', '7305519000151');
    const stop = noticeStreamCutOffs(flood, (...notice) => notices.push(notice));
    flood.cutOff('a message larger than 3 MiB');
    flood.cutOff('');
    stop();
    flood.cutOff('a message larger than 3 MiB');
    expect(notices).toEqual([
      [
        'event-stream-cut-off 10.77.0.51:8080',
        'QM4264R #000151: event stream closed',
        'The device sent a message larger than 3 MiB. The stream opens again by itself.'
      ],
      [
        'event-stream-cut-off 10.77.0.51:8080',
        'QM4264R #000151: event stream closed',
        'The device sent a message too big to read. The stream opens again by itself.'
      ]
    ]);
  });
});
