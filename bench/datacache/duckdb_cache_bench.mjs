// DuckDB timings for datacache_bench, measured inside node so its start-up is not counted. One
// thread; each file's result goes into DuckDB's own in-memory table.
//   node duckdb_cache_bench.mjs <list file> <reps>
// The list file is JSON: {"files": [...], "columns": [...], "instruments": [...]}; each run reads
// those columns of every file, keeping the rows of those instruments. Prints {"ms": mean
// milliseconds per run over all files}.
import fs from 'node:fs';

import { connect, elapsedMs, ident, quote } from '../../tests/support/duckdb.mjs';

const db = await connect({ threads: '1' });

const [listFile, reps] = process.argv.slice(2);
const { files, columns, instruments } = JSON.parse(fs.readFileSync(listFile, 'utf8'));
const select = columns.map(ident).join(', ');
const inList = instruments.map(quote).join(', ');
let total = 0;
for (let r = 0; r < Number(reps); ++r) {
  for (const file of files) {
    await db.run('DROP TABLE IF EXISTS t');
    total += await elapsedMs(() => db.run(
        `CREATE TABLE t AS SELECT ${select} FROM read_parquet(${quote(file)}) ` +
        `WHERE instrument_id IN (${inList})`));
  }
}
console.log(JSON.stringify({ ms: total / Number(reps) }));
