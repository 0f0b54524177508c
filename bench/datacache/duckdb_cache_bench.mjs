// DuckDB as the warm-read reference of datacache_bench: one process for the whole run, one
// thread, answering one request per line on stdin (JSON) with one line. DuckDB is found under
// $VESMER_TOOLS_DIR/node_modules.
//   {"op": "load", "files", "columns", "instruments"}  untimed: keeps the list and the instruments
//                    as a table `ids`, then makes one pass of each kind (so the timed passes find
//                    warm files)
//   {"op": "read", "kind"}  one pass: for each file, those columns with the rows of those
//                    instruments into DuckDB's own in-memory table (the last one dropped untimed
//                    first), the instruments named in the query ("in_list") or kept in `ids`
//                    ("semi_join", which spares DuckDB parsing 500 literals per file); answers
//                    {"ms", "rows"}: milliseconds of the pass's reads and rows kept
// A failed request answers {"error": text}.
import { connect, elapsedMs, ident, quote, serveLines } from '../../tests/support/duckdb.mjs';

const db = await connect({ threads: '1' });
const queries = { in_list: [], semi_join: [] };

async function pass(kind) {
  if (!(kind in queries)) throw new Error(`unknown kind ${kind}`);
  let ms = 0;
  let rows = 0;
  for (const sql of queries[kind]) {
    await db.run('DROP TABLE IF EXISTS t');
    ms += await elapsedMs(() => db.run(sql));
    const reader = await db.runAndReadAll('SELECT count(*) FROM t');
    rows += Number(reader.getRows()[0][0]);
  }
  return { ms, rows };
}

async function handle(req) {
  switch (req.op) {
    case 'load': {
      const select = req.columns.map(ident).join(', ');
      const inList = req.instruments.map(quote).join(', ');
      await db.run(`CREATE OR REPLACE TABLE ids AS SELECT unnest([${inList}]) AS id`);
      const query = (file, where) =>
          `CREATE TABLE t AS SELECT ${select} FROM read_parquet(${quote(file)}) WHERE ${where}`;
      queries.in_list = req.files.map((file) => query(file, `instrument_id IN (${inList})`));
      queries.semi_join =
          req.files.map((file) => query(file, 'instrument_id IN (SELECT id FROM ids)'));
      await pass('in_list');
      await pass('semi_join');
      return { ms: 0, rows: 0 };
    }
    case 'read':
      return pass(req.kind);
    default:
      throw new Error(`unknown op ${req.op}`);
  }
}

await serveLines(handle);
