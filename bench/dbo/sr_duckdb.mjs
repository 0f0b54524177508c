// DuckDB reference timings for starrocks_bench, measured inside node so its start-up is not
// counted. One thread.
//   node sr_duckdb.mjs read <parquet glob> <reps>
//       reads the files into an in-memory table
//   node sr_duckdb.mjs adjust <bars.parquet> <factors.parquet> <reps>
//       loads both into memory (not timed), then computes the backward-adjusted bars with window
//       functions into an in-memory table
// Prints {"ms": mean milliseconds per run, "rows": result rows, "check": sum of close_price or
// of the first float column}.
import { connect, elapsedMs, quote } from '../../tests/support/duckdb.mjs';

const db = await connect({ threads: '1' });

async function time(reps, setup, body) {
  let total = 0;
  for (let i = 0; i < reps; ++i) {
    await setup();
    total += await elapsedMs(body);
  }
  return total / reps;
}

async function scalar(sql) {
  const reader = await db.runAndReadAll(sql);
  return Number(reader.getRows()[0][0]);
}

const [mode, ...args] = process.argv.slice(2);
let ms;
if (mode === 'read') {
  const [glob, reps] = args;
  ms = await time(Number(reps), () => db.run('DROP TABLE IF EXISTS r'),
      () => db.run(`CREATE TABLE r AS SELECT * FROM read_parquet(${quote(glob)})`));
} else if (mode === 'adjust') {
  const [bars, factors, reps] = args;
  await db.run(`CREATE TABLE bars AS SELECT * FROM read_parquet(${quote(bars)})`);
  await db.run(`CREATE TABLE factors AS SELECT * FROM read_parquet(${quote(factors)})`);
  const sql = `CREATE TABLE r AS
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
  ms = await time(Number(reps), () => db.run('DROP TABLE IF EXISTS r'), () => db.run(sql));
} else {
  throw new Error(`unknown mode ${mode}`);
}
const rows = await scalar('SELECT count(*) FROM r');
const check = await scalar('SELECT sum(close_price) FROM r');
console.log(JSON.stringify({ ms, rows, check }));
