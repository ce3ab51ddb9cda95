import { afterEach, describe, expect, it, vi } from 'vitest';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { factoryResetErrorText, FACTORY_RESET_ABORT_MS, sendFactoryReset } from './request';

const JSON_TYPE = { 'content-type': 'application/json; charset=utf-8' };

describe('factoryResetErrorText', () => {
  it.each([
    [
      'JSON error with code, suggestion and path',
      new Response(
        JSON.stringify({
          message: 'A calibration is running',
          code: 'CONFIGURATION_CONFLICT',
          suggestion: 'Stop it first',
          path: '/v0/management/factory_reset'
        }),
        { status: 409, statusText: 'Conflict', headers: JSON_TYPE }
      ),
      'A calibration is running (CONFIGURATION_CONFLICT)\nSuggestion: Stop it first\nPath: /v0/management/factory_reset'
    ],
    [
      'JSON error with a numeric code and empty suggestion',
      new Response(JSON.stringify({ message: 'No', code: 7, suggestion: '', path: '' }), {
        status: 400,
        statusText: 'Bad Request',
        headers: JSON_TYPE
      }),
      'No (7)'
    ],
    [
      'JSON without a message',
      new Response(JSON.stringify({ error: { x: 1 } }), { status: 400, statusText: 'Bad Request', headers: JSON_TYPE }),
      'Factory reset request failed with HTTP 400 Bad Request: {"error":{"x":1}}'
    ],
    [
      'JSON that does not parse',
      new Response('{nope', { status: 502, statusText: 'Bad Gateway', headers: JSON_TYPE }),
      'Factory reset request failed with HTTP 502 Bad Gateway'
    ],
    [
      'a text body',
      new Response('busy', {
        status: 503,
        statusText: 'Service Unavailable',
        headers: { 'content-type': 'text/plain' }
      }),
      'Factory reset request failed with HTTP 503 Service Unavailable: busy'
    ],
    [
      'an empty body',
      new Response('', { status: 500, statusText: 'Internal Server Error' }),
      'Factory reset request failed with HTTP 500 Internal Server Error'
    ]
  ])('%s', async (_name, answer, text) => {
    expect(await factoryResetErrorText(answer)).toBe(text);
  });
});

describe('sendFactoryReset abandons a stalled request', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('counts the abort after 10 s as accepted', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fakeFetch = vi.fn((_url: RequestInfo | URL, init?: RequestInit) => {
      signal = init?.signal ?? undefined;
      return new Promise<Response>((_resolve, reject) => {
        signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    });
    let settled = false;
    const sent = sendFactoryReset('QM4264R-000001', '7305519000022', fakeFetch as typeof fetch).then(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(FACTORY_RESET_ABORT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await sent;
    expect(signal?.aborted).toBe(true);
    expect(fakeFetch.mock.calls[0][0]).toBe('http://QM4264R-000001:8080/v0/management/factory_reset');
  });
  it("keeps the 10 s abort running while a refusal's body is read", async () => {
    vi.useFakeTimers();
    const fakeFetch = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
      const body = new ReadableStream({
        start(stream) {
          stream.enqueue(new TextEncoder().encode('{"message":'));
          init?.signal?.addEventListener('abort', () => stream.error(new DOMException('aborted', 'AbortError')));
        }
      });
      return new Response(body, { status: 500, statusText: 'Internal Server Error', headers: JSON_TYPE });
    });
    let outcome: unknown;
    const sent = sendFactoryReset('QM4264R-000001', '7305519000022', fakeFetch as typeof fetch).catch(
      (error: Error) => {
        outcome = error.message;
      }
    );
    await vi.advanceTimersByTimeAsync(FACTORY_RESET_ABORT_MS - 1);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await sent;
    expect(outcome).toBe('Factory reset request failed with HTTP 500 Internal Server Error');
  });
});

describe('sendFactoryReset against the simulated device', () => {
  const sim = useSimulator(['--reboot-down-ms', '200']);

  it('sends the confirmed serial as JSON and resolves on 202', async () => {
    await sendFactoryReset(sim.host, '7305519000022');
    const requests = (await sim.requests()).filter((r) => r.path === '/management/factory_reset');
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({
      method: 'POST',
      body: { confirm: true, serial_number: '7305519000022' },
      status: 202
    });
    expect(requests[0].headers['content-type']).toBe('application/json');
  });

  it('counts a connection dropped before the answer as accepted', async () => {
    await sim.control('PATCH', '/knobs', { factoryResetAnswer: 'drop' });
    await expect(sendFactoryReset(sim.host, '7305519000022')).resolves.toBeUndefined();
  });

  it('counts a refused connection as accepted', async () => {
    await sim.control('POST', '/down');
    await expect(sendFactoryReset(sim.host, '7305519000022')).resolves.toBeUndefined();
  });

  it('fails with the device error of a refusal', async () => {
    await sim.control('POST', '/rules', {
      method: 'POST',
      path: '/management/factory_reset',
      respond: {
        status: 409,
        json: {
          message: 'Busy',
          code: 'CONFIGURATION_CONFLICT',
          suggestion: 'Wait',
          path: '/v0/management/factory_reset'
        }
      }
    });
    await expect(sendFactoryReset(sim.host, '7305519000022')).rejects.toThrow(
      'Busy (CONFIGURATION_CONFLICT)\nSuggestion: Wait\nPath: /v0/management/factory_reset'
    );
  });

  it.each([
    ['JSON', 'application/json'],
    ['text', 'text/plain']
  ])(
    'fails with the status alone for a 500 whose %s body stalls, once the abort time is up',
    async (_case, contentType) => {
      await sim.control('POST', '/rules', {
        method: 'POST',
        path: '/management/factory_reset',
        action: 'stall-body',
        respond: { status: 500, contentType, text: '{"message":"Res' }
      });
      await expect(sendFactoryReset(sim.host, '7305519000022', undefined, 5000)).rejects.toThrow(
        /^Factory reset request failed with HTTP 500 Internal Server Error$/
      );
    }
  );

  it('fails with the status alone for an empty 500', async () => {
    await sim.control('POST', '/rules', {
      method: 'POST',
      path: '/management/factory_reset',
      respond: { status: 500, text: '' }
    });
    await expect(sendFactoryReset(sim.host, '7305519000022')).rejects.toThrow(
      /^Factory reset request failed with HTTP 500 Internal Server Error$/
    );
  });
});
