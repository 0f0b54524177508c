-- A small sample warehouse: the tables the quickstart's data side reads, in the database
-- `research`, with three instruments over two weeks of February and March 2025.
--
-- Run as it is on MariaDB (the warehouse's SQL stand-in), e.g.
--     mariadb -h 127.0.0.1 -P 3306 -u vesmer -p research < sample_warehouse.sql
-- The quickstart seeds it itself, one statement per `;` at a line's end. The column lists are
-- what the reads expect; see src/dbo/sr/README.md for every table the warehouse store reads.
-- Running it again starts the sample afresh: each table is dropped and made anew.

-- The trading calendar: one row per market and calendar day, is_trade 1 on trading days.
-- Read by get_trading_days and so by the facade's Calendar (market XSHG).
DROP TABLE IF EXISTS trade_calendar;
CREATE TABLE trade_calendar (
  trade_date DATE NOT NULL,
  market VARCHAR(16) NOT NULL,
  is_trade TINYINT NOT NULL,
  PRIMARY KEY (trade_date, market)
);
INSERT INTO trade_calendar (trade_date, market, is_trade) VALUES
  ('2025-02-24', 'XSHG', 1), ('2025-02-25', 'XSHG', 1), ('2025-02-26', 'XSHG', 1),
  ('2025-02-27', 'XSHG', 1), ('2025-02-28', 'XSHG', 1), ('2025-03-01', 'XSHG', 0),
  ('2025-03-02', 'XSHG', 0), ('2025-03-03', 'XSHG', 1), ('2025-03-04', 'XSHG', 1),
  ('2025-03-05', 'XSHG', 1), ('2025-03-06', 'XSHG', 1), ('2025-03-07', 'XSHG', 1),
  ('2025-03-08', 'XSHG', 0), ('2025-03-09', 'XSHG', 0);

-- Indicator values, one row per instrument, time and indicator. K-lines live here: each field
-- of a bar of frequency F is the indicator F_stat_open, F_stat_high, F_stat_low, F_stat_close,
-- F_stat_volume or F_stat_amount; "1day" bars are read from the 1d_stat_* indicators.
DROP TABLE IF EXISTS indicator_table;
CREATE TABLE indicator_table (
  instrument_id VARCHAR(32) NOT NULL,
  trade_time DATETIME NOT NULL,
  indicator_id VARCHAR(64) NOT NULL,
  value DOUBLE,
  update_time DATETIME,
  PRIMARY KEY (instrument_id, trade_time, indicator_id)
);
INSERT INTO indicator_table (instrument_id, trade_time, indicator_id, value) VALUES
  ('600519.XSHG', '2025-02-24 15:00:00', '1d_stat_open', 1480.00),
  ('600519.XSHG', '2025-02-24 15:00:00', '1d_stat_high', 1495.00),
  ('600519.XSHG', '2025-02-24 15:00:00', '1d_stat_low', 1472.00),
  ('600519.XSHG', '2025-02-24 15:00:00', '1d_stat_close', 1490.00),
  ('600519.XSHG', '2025-02-24 15:00:00', '1d_stat_volume', 25000),
  ('600519.XSHG', '2025-02-24 15:00:00', '1d_stat_amount', 37180000),
  ('600519.XSHG', '2025-02-25 15:00:00', '1d_stat_open', 1490.00),
  ('600519.XSHG', '2025-02-25 15:00:00', '1d_stat_high', 1502.00),
  ('600519.XSHG', '2025-02-25 15:00:00', '1d_stat_low', 1485.00),
  ('600519.XSHG', '2025-02-25 15:00:00', '1d_stat_close', 1498.00),
  ('600519.XSHG', '2025-02-25 15:00:00', '1d_stat_volume', 23000),
  ('600519.XSHG', '2025-02-25 15:00:00', '1d_stat_amount', 34430000),
  ('600519.XSHG', '2025-02-26 15:00:00', '1d_stat_open', 1470.50),
  ('600519.XSHG', '2025-02-26 15:00:00', '1d_stat_high', 1478.00),
  ('600519.XSHG', '2025-02-26 15:00:00', '1d_stat_low', 1465.00),
  ('600519.XSHG', '2025-02-26 15:00:00', '1d_stat_close', 1472.00),
  ('600519.XSHG', '2025-02-26 15:00:00', '1d_stat_volume', 31000),
  ('600519.XSHG', '2025-02-26 15:00:00', '1d_stat_amount', 45630000),
  ('600519.XSHG', '2025-02-27 15:00:00', '1d_stat_open', 1472.00),
  ('600519.XSHG', '2025-02-27 15:00:00', '1d_stat_high', 1486.00),
  ('600519.XSHG', '2025-02-27 15:00:00', '1d_stat_low', 1470.00),
  ('600519.XSHG', '2025-02-27 15:00:00', '1d_stat_close', 1483.00),
  ('600519.XSHG', '2025-02-27 15:00:00', '1d_stat_volume', 27000),
  ('600519.XSHG', '2025-02-27 15:00:00', '1d_stat_amount', 40040000),
  ('000001.XSHE', '2025-02-24 15:00:00', '1d_stat_open', 11.52),
  ('000001.XSHE', '2025-02-24 15:00:00', '1d_stat_high', 11.60),
  ('000001.XSHE', '2025-02-24 15:00:00', '1d_stat_low', 11.45),
  ('000001.XSHE', '2025-02-24 15:00:00', '1d_stat_close', 11.58),
  ('000001.XSHE', '2025-02-24 15:00:00', '1d_stat_volume', 1200000),
  ('000001.XSHE', '2025-02-24 15:00:00', '1d_stat_amount', 13890000),
  ('000001.XSHE', '2025-02-25 15:00:00', '1d_stat_open', 11.58),
  ('000001.XSHE', '2025-02-25 15:00:00', '1d_stat_high', 11.71),
  ('000001.XSHE', '2025-02-25 15:00:00', '1d_stat_low', 11.55),
  ('000001.XSHE', '2025-02-25 15:00:00', '1d_stat_close', 11.66),
  ('000001.XSHE', '2025-02-25 15:00:00', '1d_stat_volume', 1350000),
  ('000001.XSHE', '2025-02-25 15:00:00', '1d_stat_amount', 15740000),
  ('000001.XSHE', '2025-02-26 15:00:00', '1d_stat_open', 11.66),
  ('000001.XSHE', '2025-02-26 15:00:00', '1d_stat_high', 11.69),
  ('000001.XSHE', '2025-02-26 15:00:00', '1d_stat_low', 11.50),
  ('000001.XSHE', '2025-02-26 15:00:00', '1d_stat_close', 11.54),
  ('000001.XSHE', '2025-02-26 15:00:00', '1d_stat_volume', 1100000),
  ('000001.XSHE', '2025-02-26 15:00:00', '1d_stat_amount', 12690000),
  ('000001.XSHE', '2025-02-27 15:00:00', '1d_stat_open', 11.55),
  ('000001.XSHE', '2025-02-27 15:00:00', '1d_stat_high', 11.62),
  ('000001.XSHE', '2025-02-27 15:00:00', '1d_stat_low', 11.48),
  ('000001.XSHE', '2025-02-27 15:00:00', '1d_stat_close', 11.60),
  ('000001.XSHE', '2025-02-27 15:00:00', '1d_stat_volume', 980000),
  ('000001.XSHE', '2025-02-27 15:00:00', '1d_stat_amount', 11370000);

-- Dividend adjustment factors: from ex_date on, an instrument's prices are multiplied by
-- ex_cum_factor in a backward-adjusted k-line (and its volume divided by it).
DROP TABLE IF EXISTS ex_factor_info;
CREATE TABLE ex_factor_info (
  instrument_id VARCHAR(32) NOT NULL,
  ex_date DATE NOT NULL,
  ex_factor DOUBLE NOT NULL,
  ex_cum_factor DOUBLE NOT NULL,
  PRIMARY KEY (instrument_id, ex_date)
);
INSERT INTO ex_factor_info (instrument_id, ex_date, ex_factor, ex_cum_factor) VALUES
  ('000001.XSHE', '2024-06-14', 1.0315, 1.0315),
  ('600519.XSHG', '2025-02-26', 1.0188, 1.0188);

-- The factor catalogue: factor ids and types to the factor numbers that factor_table is keyed by.
-- The connector reads it whole, once.
DROP TABLE IF EXISTS factor_info;
CREATE TABLE factor_info (
  factor_id VARCHAR(128) NOT NULL,
  factor_no BIGINT NOT NULL,
  factor_type VARCHAR(64) NOT NULL,
  process_function VARCHAR(128),
  create_by VARCHAR(64),
  maintain_by VARCHAR(64),
  data_source VARCHAR(64),
  create_time DATETIME(6),
  update_time DATETIME(6),
  factor_description VARCHAR(255),
  interval_minutes BIGINT,
  PRIMARY KEY (factor_no)
);
INSERT INTO factor_info (factor_id, factor_no, factor_type, process_function, create_by,
                         maintain_by, data_source, create_time, update_time,
                         factor_description, interval_minutes) VALUES
  ('momentum_20d', 101, 'momentum', 'momentum', 'research', 'research', 'kline',
   '2025-01-02 09:00:00', '2025-01-02 09:00:00', 'return over the last 20 trading days', 1440),
  ('value_ep', 102, 'value', 'earnings_yield', 'research', 'research', 'finance',
   '2025-01-02 09:00:00', '2025-01-02 09:00:00', 'earnings over market value', 1440),
  ('turnover_5d', 103, 'liquidity', 'turnover', 'research', 'research', 'kline',
   '2025-01-02 09:00:00', '2025-01-02 09:00:00', 'mean daily turnover over 5 days', 1440);

-- Factor values, one row per factor number, instrument and bar time. 300059.XSHE has no
-- turnover_5d on 2025-02-27: its cell of that matrix is NaN.
DROP TABLE IF EXISTS factor_table;
CREATE TABLE factor_table (
  factor_no BIGINT NOT NULL,
  instrument_id VARCHAR(32) NOT NULL,
  trade_time DATETIME NOT NULL,
  value DOUBLE,
  PRIMARY KEY (factor_no, instrument_id, trade_time)
);
INSERT INTO factor_table (factor_no, instrument_id, trade_time, value) VALUES
  (101, '600519.XSHG', '2025-02-27 15:00:00', 0.0412),
  (101, '000001.XSHE', '2025-02-27 15:00:00', -0.0135),
  (101, '300059.XSHE', '2025-02-27 15:00:00', 0.1127),
  (102, '600519.XSHG', '2025-02-27 15:00:00', 0.0392),
  (102, '000001.XSHE', '2025-02-27 15:00:00', 0.1871),
  (102, '300059.XSHE', '2025-02-27 15:00:00', 0.0108),
  (103, '600519.XSHG', '2025-02-27 15:00:00', 0.0031),
  (103, '000001.XSHE', '2025-02-27 15:00:00', 0.0064),
  (101, '600519.XSHG', '2025-02-28 15:00:00', 0.0357),
  (101, '000001.XSHE', '2025-02-28 15:00:00', -0.0098),
  (101, '300059.XSHE', '2025-02-28 15:00:00', 0.0954),
  (102, '600519.XSHG', '2025-02-28 15:00:00', 0.0395),
  (102, '000001.XSHE', '2025-02-28 15:00:00', 0.1868),
  (102, '300059.XSHE', '2025-02-28 15:00:00', 0.0112),
  (103, '600519.XSHG', '2025-02-28 15:00:00', 0.0029),
  (103, '000001.XSHE', '2025-02-28 15:00:00', 0.0071),
  (103, '300059.XSHE', '2025-02-28 15:00:00', 0.0233);
