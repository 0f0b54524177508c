// DuckDB for the node helpers of the tests and benchmarks (tests/table/parquet/duckdb_tool.mjs,
// bench/*/...duckdb*.mjs): the package is found under $VESMER_TOOLS_DIR/node_modules.
//   import { connect, quote, ident, elapsedMs, serveLines } from '../../support/duckdb.mjs';
//   const db = await connect({ threads: '1' });
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';

// The databases behind the connections handed out, kept open until the process ends.
const instances = [];

// A connection to a new in-memory database; `options` are DuckDB settings, e.g. { threads: '1' }.
export async function connect(options) {
  const tools = process.env.VESMER_TOOLS_DIR;
  if (!tools) throw new Error('VESMER_TOOLS_DIR is not set');
  const require = createRequire(path.join(tools, 'package.json'));
  const { DuckDBInstance } = require('@duckdb/node-api');
  const instance = await DuckDBInstance.create(':memory:', options);
  instances.push(instance);
  return instance.connect();
}

// A SQL string literal and a quoted identifier.
export const quote = (s) => "'" + s.replaceAll("'", "''") + "'";
export const ident = (s) => '"' + s.replaceAll('"', '""') + '"';

// Milliseconds that `await body()` took, measured inside node.
export async function elapsedMs(body) {
  const start = process.hrtime.bigint();
  await body();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The request loop of a benchmark helper kept running for a whole run: each line of stdin is a
// JSON request, answered by one line holding `await handle(request)` or {"error": text}.
export async function serveLines(handle) {
  for await (const line of readline.createInterface({ input: process.stdin })) {
    let answer;
    try {
      answer = await handle(JSON.parse(line));
    } catch (e) {
      answer = { error: String(e) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  }
}
