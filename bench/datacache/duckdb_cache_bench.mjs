// DuckDB timings for datacache_bench, measured inside node so its start-up is not counted. One
// thread; each file's result goes into DuckDB's own in-memory table.
//   node duckdb_cache_bench.mjs <list file> <reps>
// The list file is JSON: {"files": [...], "columns": [...], "instruments": [...]}; each run reads
// those columns of every file, keeping the rows of those instruments. Prints {"ms": mean
// milliseconds per run over all files}.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const tools = process.env.VESMER_TOOLS_DIR;
if (!tools) throw new Error('VESMER_TOOLS_DIR is not set');
const require = createRequire(path.join(tools, 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const db = await instance.connect();
const quote = (s) => "'" + s.replaceAll("'", "''") + "'";
const ident = (s) => '"' + s.replaceAll('"', '""') + '"';

const [listFile, reps] = process.argv.slice(2);
const { files, columns, instruments } = JSON.parse(fs.readFileSync(listFile, 'utf8'));
const select = columns.map(ident).join(', ');
const inList = instruments.map(quote).join(', ');
let total = 0;
for (let r = 0; r < Number(reps); ++r) {
  for (const file of files) {
    await db.run('DROP TABLE IF EXISTS t');
    const start = process.hrtime.bigint();
    await db.run(`CREATE TABLE t AS SELECT ${select} FROM read_parquet(${quote(file)}) ` +
                 `WHERE instrument_id IN (${inList})`);
    total += Number(process.hrtime.bigint() - start) / 1e6;
  }
}
console.log(JSON.stringify({ ms: total / Number(reps) }));
