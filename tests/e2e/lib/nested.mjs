// Runs a test file as a nested node --test run inside another context (a network namespace, a private
// mount namespace), streaming its TAP report to our stderr.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

// The limit of a nested run of a file in test/: below the file's own limit (the package's --test-timeout,
// ten minutes), which also pays for the network set up before it, and above a few patient waits in a
// row; it only stops a hung scenario, which then ends with its own report rather than the file's.
export const NESTED_LIMIT_MS = 540_000;

/**
 * The failed tests of a TAP report, each with the first lines of its error, so the failure of the outer
 * test says what went wrong even where only the end of a long log is kept.
 */
export function nestedFailures(report, linesPerError = 4) {
  const lines = report.split('\n');
  const failures = [];
  lines.forEach((line, i) => {
    const failed = /^(\s*)not ok \d+ - (.*)$/.exec(line);
    if (!failed) return;
    const [, indent, name] = failed;
    const errorAt = lines.findIndex((l, j) => j > i && new RegExp(`^${indent}  (error:|\\.\\.\\.$)`).test(l));
    let error = [];
    if (errorAt > 0 && lines[errorAt].trim() !== '...') {
      const value = lines[errorAt].trim().slice('error:'.length).trim();
      if (value === '|-' || value === '|' || value === '>-') {
        const body = lines.slice(errorAt + 1);
        const end = body.findIndex((l) => !l.startsWith(`${indent}    `) && l.trim() !== '');
        error = body
          .slice(0, end < 0 ? body.length : end)
          .map((l) => l.trim())
          .filter(Boolean);
      } else {
        error = [value.replace(/^'(.*)'$/, '$1')];
      }
    }
    // A suite's own line only counts its failed subtests, which are listed already.
    if (error.length === 1 && /^'?\d+ subtests? failed'?$/.test(error[0])) return;
    failures.push(`- ${name}: ${error.slice(0, linesPerError).join(' / ') || '(no error text)'}`);
  });
  return failures.length ? `\nfailed in the nested run:\n${failures.join('\n')}` : '';
}

/**
 * Spawns `command args... node --test <file>` and resolves once the nested run ended with exit code 0 and
 * its report shows `passes` passed tests; a run that does not end within `timeoutMs` is killed.
 */
export function runNestedTests({ command, args = [], file, env, passes, timeoutMs }) {
  const nestedEnv = { ...env };
  delete nestedEnv.NODE_TEST_CONTEXT; // a nested test run would otherwise be skipped
  const child = spawn(
    command,
    [...args, process.execPath, '--test', '--test-reporter=tap', `--test-timeout=${timeoutMs - 10000}`, file],
    { env: nestedEnv, stdio: ['ignore', 'pipe', 'inherit'] }
  );
  let report = '';
  child.stdout.on('data', (chunk) => {
    report += chunk;
    process.stderr.write(chunk);
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`the nested run did not end within ${timeoutMs / 1000} s`));
    }, timeoutMs);
    child.once('close', (code) => {
      clearTimeout(timer);
      try {
        assert.equal(code, 0, `the nested run failed (its report is above)${nestedFailures(report)}`);
        assert.match(report, new RegExp(`# pass ${passes}\\b`), `all ${passes} nested tests ran`);
        resolve();
      } catch (error) {
        reject(error);
      }
    });
  });
}
