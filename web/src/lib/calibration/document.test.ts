import { describe, expect, it } from 'vitest';
import { CalibrationDocument } from '$lib/device/managementSchemas';
import { buildCalibrationDocument, calibrationDocumentText } from './document';
import type { CalibrationResults } from './types';

const DEVICE = { serial_number: '7305519000042', firmware_version: '0.5.0' };
const AT = new Date(Date.UTC(2026, 2, 1, 14, 5, 9, 123));

describe('the calibration document', () => {
  it('writes a small result set with the fixed member order, two-blank indent and a UTC timestamp', () => {
    // Members of the results in a scrambled order: the document puts them back in its own.
    const results = {
      usb: [{ voltage: 5.01, status: 'pass', port: 0 }],
      relays: [
        {
          status: 'pass',
          relay: 0,
          open_current: 0,
          closed_current: 0.0625,
          test_voltage: 1,
          calibration: {
            avg_error: 0.001,
            max_error: 0.002,
            points: [{ reading: 0.1, measured: 0.1005, set: 0.1 }],
            channel: 0
          }
        }
      ],
      dac: [{ points: [{ measured: 0.01, set: 0 }], channel: 3, avg_error: 0.01, max_error: 0.01 }]
    } as unknown as CalibrationResults;
    const text = calibrationDocumentText(buildCalibrationDocument(results, DEVICE, AT));
    expect(text).toBe(`{
  "schema_version": 1,
  "tool_version": "0.1.0",
  "device_id": "7305519000042",
  "timestamp": "2026-03-01T14:05:09.123Z",
  "firmware_version": "0.5.0",
  "dac": [
    {
      "channel": 3,
      "points": [
        {
          "set": 0,
          "measured": 0.01
        }
      ],
      "max_error": 0.01,
      "avg_error": 0.01
    }
  ],
  "adc_positive": [],
  "adc_negative": [],
  "dut_psu": {
    "voltage": {
      "points": [],
      "max_error": 0,
      "avg_error": 0
    },
    "current": {
      "load_ohms": 10,
      "points": [],
      "max_error": 0,
      "avg_error": 0
    }
  },
  "relays": [
    {
      "relay": 0,
      "test_voltage": 1,
      "closed_current": 0.0625,
      "open_current": 0,
      "status": "pass",
      "calibration": {
        "channel": 0,
        "points": [
          {
            "set": 0.1,
            "measured": 0.1005,
            "reading": 0.1
          }
        ],
        "max_error": 0.002,
        "avg_error": 0.001
      }
    }
  ],
  "usb": [
    {
      "port": 0,
      "status": "pass",
      "voltage": 5.01
    }
  ]
}`);
  });

  it('keeps a measured DUT supply and fills every absent list, so the device schema accepts it', () => {
    const dut_psu = {
      voltage: { points: [{ set: 1.6, measured: 1.61, reading: 1.6 }], max_error: 0.01, avg_error: 0.01 },
      current: { load_ohms: 10, points: [{ set: 0, measured: 0.001, reading: 0 }], max_error: 0.001, avg_error: 0.001 }
    };
    const withDut = buildCalibrationDocument({ dut_psu }, DEVICE, AT);
    expect(withDut.dut_psu).toEqual(dut_psu);
    const empty = buildCalibrationDocument({}, DEVICE, AT);
    expect([empty.dac, empty.adc_positive, empty.adc_negative, empty.relays, empty.usb]).toEqual([[], [], [], [], []]);
    expect(CalibrationDocument.safeParse(withDut).success).toBe(true);
    expect(CalibrationDocument.safeParse(empty).success).toBe(true);
  });
});
