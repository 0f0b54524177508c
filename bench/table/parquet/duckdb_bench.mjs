// DuckDB timings for parquet_bench, measured inside node so its start-up is not counted. One
// thread; reads go into DuckDB's own in-memory table, writes come from one.
//   node duckdb_bench.mjs read <file> <reps> [comma-separated columns]
//   node duckdb_bench.mjs write <source file> <target file> <codec> <reps>
// Prints {"ms": mean milliseconds per run}.
import { createRequire } from 'node:module';
import path from 'node:path';

const tools = process.env.VESMER_TOOLS_DIR;
if (!tools) throw new Error('VESMER_TOOLS_DIR is not set');
const require = createRequire(path.join(tools, 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const db = await instance.connect();
const quote = (s) => "'" + s.replaceAll("'", "''") + "'";
const ident = (s) => '"' + s.replaceAll('"', '""') + '"';

async function time(reps, setup, body) {
  let total = 0;
  for (let i = 0; i < reps; ++i) {
    await setup();
    const start = process.hrtime.bigint();
    await body();
    total += Number(process.hrtime.bigint() - start) / 1e6;
  }
  return total / reps;
}

const [mode, ...args] = process.argv.slice(2);
let ms;
if (mode === 'read') {
  const [file, reps, columns] = args;
  const list = columns ? columns.split(',').map(ident).join(', ') : '*';
  ms = await time(Number(reps), () => db.run('DROP TABLE IF EXISTS t'),
      () => db.run(`CREATE TABLE t AS SELECT ${list} FROM read_parquet(${quote(file)})`));
} else if (mode === 'write') {
  const [source, target, codec, reps] = args;
  await db.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${quote(source)})`);
  ms = await time(Number(reps), async () => {},
      () => db.run(`COPY t TO ${quote(target)} (FORMAT parquet, COMPRESSION ${codec})`));
} else {
  throw new Error(`unknown mode ${mode}`);
}
console.log(JSON.stringify({ ms }));
