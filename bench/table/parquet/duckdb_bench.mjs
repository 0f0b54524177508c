// DuckDB as the reference of parquet_bench: one process per benchmark run, answering one
// request per line on stdin (JSON) with one line {"ms": milliseconds}, the time of the request's
// timed part measured inside node (start-up and untimed set-up not counted). DuckDB is found
// under $VESMER_TOOLS_DIR/node_modules.
//   {"op": "table", "file", "threads", "columns"?}  CREATE TABLE AS SELECT from the file
//   {"op": "scan", "file", "threads"}               an aggregate touching every column, no table
//   {"op": "load", "file"}                          untimed: the file becomes the source of copy
//   {"op": "copy", "target", "codec", "threads"}    COPY the loaded table to a Parquet file
//   {"op": "convert", "file", "target"}             untimed: the file again, as DuckDB writes it
import { connect, elapsedMs, ident, quote, serveLines } from '../../../tests/support/duckdb.mjs';

const db = await connect();

// One aggregate per column that reads every value: sums, lengths of text, instants as numbers.
async function scan_query(file) {
  const source = `read_parquet(${quote(file)})`;
  const described = (await db.runAndReadAll(`DESCRIBE SELECT * FROM ${source}`)).getRowsJS();
  const exprs = described.map(([name, type]) => {
    const col = ident(name);
    if (type === 'VARCHAR') return `sum(strlen(${col}))`;
    if (type === 'BLOB') return `sum(octet_length(${col}))`;
    if (type.startsWith('TIMESTAMP')) return `sum(epoch_us(${col}))`;
    if (type === 'DATE') return `sum(${col} - DATE '1970-01-01')`;
    if (type === 'BOOLEAN') return `count_if(${col})`;
    if (/INT|DOUBLE|FLOAT|DECIMAL/.test(type)) return `sum(${col})`;
    return `count(${col})`;
  });
  return `SELECT ${exprs.join(', ')} FROM ${source}`;
}

const scans = new Map();

async function handle(req) {
  if (req.threads) await db.run(`SET threads = ${Number(req.threads)}`);
  switch (req.op) {
    case 'table': {
      const list = req.columns ? req.columns.map(ident).join(', ') : '*';
      await db.run('DROP TABLE IF EXISTS t');
      const ms = await elapsedMs(() =>
          db.run(`CREATE TABLE t AS SELECT ${list} FROM read_parquet(${quote(req.file)})`));
      await db.run('DROP TABLE t');
      return ms;
    }
    case 'scan': {
      if (!scans.has(req.file)) scans.set(req.file, await scan_query(req.file));
      return elapsedMs(() => db.runAndReadAll(scans.get(req.file)));
    }
    case 'load':
      await db.run('DROP TABLE IF EXISTS source');
      await db.run(`CREATE TABLE source AS SELECT * FROM read_parquet(${quote(req.file)})`);
      return 0;
    case 'copy':
      return elapsedMs(() => db.run(
          `COPY source TO ${quote(req.target)} (FORMAT parquet, COMPRESSION ${req.codec})`));
    case 'convert':
      await db.run(`COPY (SELECT * FROM read_parquet(${quote(req.file)})) TO ${quote(req.target)}
                    (FORMAT parquet, COMPRESSION snappy)`);
      return 0;
    default:
      throw new Error(`unknown op ${req.op}`);
  }
}

await serveLines(async (req) => ({ ms: await handle(req) }));
