// What a calibration run on the simulated bench must find: the points and errors that follow from the
// bench's fixed device errors (GET /control/bench), worked out here from the run's sweeps, the supply's
// set-point resolution and the meter's six significant digits, not from the page's code.
const meter = (value) => Number(value.toExponential(5));
const supplySet = (volts) => Math.round(Math.abs(volts) * 100) / 100;

export function cosineSweep(start, end, count) {
  return Array.from(
    { length: count },
    (_, i) => (start + end) / 2 - ((end - start) / 2) * Math.cos((Math.PI * i) / (count - 1))
  );
}

const summary = (points, error) => {
  const errors = points.map(error);
  return { max_error: Math.max(...errors), avg_error: errors.reduce((a, b) => a + b, 0) / errors.length };
};

/** The expected points ({set, measured, reading?}) and errors of each part of the document. */
export function expectedCalibration(errors) {
  const dac = Array.from({ length: 32 }, (_, n) => {
    const points = cosineSweep(0, 24, 50).map((v) => ({
      set: v,
      measured: meter(v * (1 + errors.dacGain[n]) + errors.dacOffset)
    }));
    return { channel: n, points, ...summary(points, (p) => Math.abs(p.set - p.measured)) };
  });
  const adc = (end) =>
    Array.from({ length: 32 }, (_, n) => {
      const points = cosineSweep(0, end, 50).map((v) => {
        const actual = Math.sign(end) * supplySet(v);
        return { set: v, measured: meter(actual), reading: actual * (1 + errors.adcGain[n]) + errors.adcOffset };
      });
      return { channel: n, points, ...summary(points, (p) => Math.abs(p.reading - p.measured)) };
    });
  const dutVolts = (target) => target * (1 + errors.dutVoltageGain) + errors.dutVoltageOffset;
  const voltage = cosineSweep(1.6, 13, 50).map((t) => ({ set: t, measured: meter(dutVolts(t)), reading: t }));
  const current = [{ set: 0, measured: 0, reading: 0 }].concat(
    cosineSweep(0.16, 1.2, 49).map((i) => {
      const amps = dutVolts(i * 10) / 10;
      return { set: i, measured: meter(amps), reading: amps * (1 + errors.dutCurrentGain) + errors.dutCurrentOffset };
    })
  );
  const relay0 = [0.4, -0.4].flatMap((end) =>
    cosineSweep(0, end, 50)
      .slice(1)
      .map((i) => {
        const amps = (Math.sign(end) * supplySet(16 * i)) / 16;
        return { set: i, measured: meter(amps), reading: amps * (1 + errors.relay0Gain) + errors.relay0Offset };
      })
  );
  const byReading = (p) => Math.abs(p.reading - p.measured);
  return {
    dac,
    adc_positive: adc(25),
    adc_negative: adc(-25),
    dut_psu: {
      voltage: { points: voltage, ...summary(voltage, byReading) },
      current: { load_ohms: 10, points: current, ...summary(current, byReading) }
    },
    relay0: { channel: 0, points: relay0, ...summary(relay0, byReading) }
  };
}

/** Differences between a received document part and its expected one, beyond `tolerance`, as texts. */
export function differences(what, got, want, tolerance) {
  const found = [];
  const near = (a, b) => typeof a === 'number' && Math.abs(a - b) <= tolerance;
  for (const key of ['max_error', 'avg_error']) {
    if (!near(got?.[key], want[key])) found.push(`${what}.${key}: got ${got?.[key]}, want ${want[key]}`);
  }
  if (got?.points?.length !== want.points.length) {
    found.push(`${what}: ${got?.points?.length} points, want ${want.points.length}`);
    return found;
  }
  want.points.forEach((p, k) => {
    for (const key of Object.keys(p)) {
      if (!near(got.points[k][key], p[key]))
        found.push(`${what}.points[${k}].${key}: got ${got.points[k][key]}, want ${p[key]}`);
    }
  });
  return found;
}
