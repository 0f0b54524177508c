// DuckDB as the reference of starrocks_bench: one process for the whole run, answering one
// request per line on stdin (JSON) with one line {"ms", "rows", "check"}: the milliseconds of the
// request's timed part measured inside node (start-up and untimed set-up not counted), the
// result's row count and the sum of its close_price (0 for a read). DuckDB is found under
// $VESMER_TOOLS_DIR/node_modules.
//   {"op": "read", "glob", "threads"}         the Parquet files into an in-memory table
//   {"op": "load", "bars", "factors"}         untimed: both files into in-memory tables
//   {"op": "adjust", "threads"}               the backward-adjusted bars of the loaded tables,
//                                             computed with window functions into a table
// A failed request answers {"error": text}.
import { connect, elapsedMs, quote, serveLines } from '../../tests/support/duckdb.mjs';

const db = await connect();

async function scalar(sql) {
  const reader = await db.runAndReadAll(sql);
  return Number(reader.getRows()[0][0]);
}

const ADJUST = `CREATE TABLE r AS
  WITH u AS (
    SELECT instrument_id, trade_time, open_price, high_price, low_price, close_price, volume,
           amount, trade_date, CAST(NULL AS DOUBLE) AS f FROM bars
    UNION ALL
    SELECT instrument_id, CAST(NULL AS TIMESTAMP), NULL, NULL, NULL, NULL, NULL, NULL,
           trade_date, ex_cum_factor FROM factors),
  w AS (
    SELECT *, coalesce(last_value(f IGNORE NULLS) OVER (PARTITION BY instrument_id
              ORDER BY trade_date, trade_time NULLS FIRST
              ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), 1.0) AS ff FROM u)
  SELECT instrument_id, trade_time, open_price * ff AS open_price, high_price * ff AS high_price,
         low_price * ff AS low_price, close_price * ff AS close_price, volume / ff AS volume,
         amount, trade_date
  FROM w WHERE trade_time IS NOT NULL ORDER BY trade_time`;

// Runs `sql` (a CREATE TABLE r) timed, after dropping the last result untimed.
async function timed(threads, sql) {
  await db.run(`SET threads = ${Number(threads)}`);
  await db.run('DROP TABLE IF EXISTS r');
  const ms = await elapsedMs(() => db.run(sql));
  return { ms, rows: await scalar('SELECT count(*) FROM r') };
}

async function handle(req) {
  switch (req.op) {
    case 'read': {
      const answer = await timed(req.threads,
          `CREATE TABLE r AS SELECT * FROM read_parquet(${quote(req.glob)})`);
      return { ...answer, check: 0 };
    }
    case 'load':
      await db.run(`CREATE OR REPLACE TABLE bars AS SELECT * FROM read_parquet(${quote(req.bars)})`);
      await db.run(
          `CREATE OR REPLACE TABLE factors AS SELECT * FROM read_parquet(${quote(req.factors)})`);
      return { ms: 0, rows: 0, check: 0 };
    case 'adjust': {
      const answer = await timed(req.threads, ADJUST);
      return { ...answer, check: await scalar('SELECT sum(close_price) FROM r') };
    }
    default:
      throw new Error(`unknown op ${req.op}`);
  }
}

await serveLines(handle);
