// DuckDB as the independent Parquet reader and writer of the interop tests and benchmarks.
//   node duckdb_tool.mjs read <file>           prints the file as DuckDB reads it
//   node duckdb_tool.mjs write <file> <codec>  writes the interop sample table with <codec>
//                                              (uncompressed, snappy, zstd, gzip, lz4, brotli)
//   node duckdb_tool.mjs query <file> <select> writes the result of <select> (snappy)
// Printed form: {"columns": [{"name", "duckdb_type"}], "rows": [[text or null, ...]]}, values
// in DuckDB's text forms, zoned date-times as UTC wall time. DuckDB is found under
// $VESMER_TOOLS_DIR/node_modules.
import { connect, ident, quote } from '../../support/duckdb.mjs';

const db = await connect({ threads: '1' });

async function dump(source) {
  const described = (await db.runAndReadAll(`DESCRIBE SELECT * FROM ${source}`)).getRowsJS();
  // Other timestamp units print as microsecond timestamps, the one unit our tables hold.
  const micros = (t) => ['TIMESTAMP_S', 'TIMESTAMP_MS', 'TIMESTAMP_NS'].includes(t);
  const columns = described.map((r) => ({ name: r[0], duckdb_type: micros(r[1]) ? 'TIMESTAMP' : r[1] }));
  const exprs = columns.map((c) => {
    const col = ident(c.name);
    // Zoned values print as UTC wall time, the form our side prints them in.
    if (c.duckdb_type === 'TIMESTAMP WITH TIME ZONE' || c.duckdb_type === 'TIMESTAMP') {
      return `CAST(CAST(${col} AS TIMESTAMP) AS VARCHAR)`;
    }
    return `CAST(${col} AS VARCHAR)`;
  });
  const rows = exprs.length === 0 ? [] :
    (await db.runAndReadAll(`SELECT ${exprs.join(', ')} FROM ${source}`)).getRowsJS();
  return { columns, rows };
}

// One row per interesting case: nulls, extremes, text with quotes and non-ASCII, binary with
// zero bytes, dates and date-times before and after the epoch, decimals of every storage width.
const SAMPLE = `
  SELECT * FROM (VALUES
    (1::BIGINT, 'a'::VARCHAR, 1.5::DOUBLE, 1.25::FLOAT, true, 7::INTEGER, 3::SMALLINT,
     DATE '2024-01-31', TIMESTAMP '2024-01-31 09:30:00.123456', TIMESTAMPTZ '2024-01-31 01:30:00+00',
     12.34::DECIMAL(4,2), 1234567890.123::DECIMAL(18,3), -12345678901234567890.12::DECIMAL(30,2),
     '\\x00\\xFFab'::BLOB),
    (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
    (-9223372036854775808, 'größe "q" ''x''', -0.0, 'nan'::FLOAT, false, -2147483648, -32768,
     DATE '1969-12-31', TIMESTAMP '1969-12-31 23:59:59.999999', TIMESTAMPTZ '1900-01-01 00:00:00+00',
     -0.01, -999999999999999.999, 99999999999999999999999999.99, ''::BLOB),
    (9223372036854775807, '', 1e308, 3.4e38::FLOAT, true, 2147483647, 32767,
     DATE '2262-04-11', TIMESTAMP '2100-01-01 00:00:00', NULL,
     99.99, 0, 0, NULL)
  ) t(id, name, f64, f32, flag, i32, i16, d, ts, tstz, dec4, dec18, dec30, bin)`;

const [mode, file, codec] = process.argv.slice(2);
if (mode === 'read') {
  console.log(JSON.stringify(await dump(`read_parquet(${quote(file)})`)));
} else if (mode === 'write') {
  await db.run(`CREATE TABLE sample AS ${SAMPLE}`);
  await db.run(`COPY sample TO ${quote(file)} (FORMAT parquet, COMPRESSION ${codec})`);
  console.log(JSON.stringify(await dump('sample')));
} else if (mode === 'query') {
  await db.run(`COPY (${codec}) TO ${quote(file)} (FORMAT parquet, COMPRESSION snappy)`);
  console.log(JSON.stringify(await dump(`read_parquet(${quote(file)})`)));
} else {
  throw new Error(`unknown mode ${mode}`);
}
