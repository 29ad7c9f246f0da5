-- The run's job as a database administrator would script it in place, for the sqlite3 shell: the
-- schedule's helper index dropped for the work and built again, the transferred rows sorted once,
-- duplicates found against a unique work table, the numbers written back in rowid order, a large
-- cache with spills off, one transaction. Gives the run's result. @CUTOFF@ is yesterday's day count.
PRAGMA journal_mode = DELETE;
PRAGMA cache_size = -1000000;
PRAGMA cache_spill = OFF;
PRAGMA temp_store = MEMORY;
ATTACH DATABASE 'AdvStore.db' AS store;
PRAGMA store.cache_size = -1000000;
BEGIN IMMEDIATE;
DROP INDEX IF EXISTS main.AdvBlock_FDate;

-- 1. Future assignments back from the archive, the seven fields normalised.
INSERT INTO main.AdvBlock (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime, FDuration, FClient)
SELECT IFNULL(FDayOfWeek, 0), IFNULL(FNumber, 0), IFNULL(FOrder, 0), IFNULL(FYearOrder, 0),
       substr(IFNULL(FName, ''), 1, 64), FDate, IFNULL(FTime, 0.0), FDuration, FClient
FROM store.AdvStore WHERE FDate > @CUTOFF@ ORDER BY rowid;
DELETE FROM store.AdvStore WHERE FDate > @CUTOFF@;

-- 2. Every dated row once, in the order of its date's selection: slot (blank first), number
--    (blank first), then its place in the table.
CREATE TEMP TABLE sorted AS
SELECT rowid AS id, FDate AS d, IFNULL(FTime, 0.0) AS t, substr(IFNULL(FName, ''), 1, 64) AS n, FNumber AS num
FROM main.AdvBlock WHERE FDate IS NOT NULL
ORDER BY FDate, FTime, FNumber, rowid;

-- 3. The first row of each (date, slot, name) in that order is kept; the others are duplicates.
CREATE TEMP TABLE kept (d, t, n, pos INTEGER, id INTEGER, num, UNIQUE (d, t, n));
INSERT OR IGNORE INTO kept SELECT d, t, n, rowid, id, num FROM sorted ORDER BY rowid;
DELETE FROM main.AdvBlock WHERE rowid IN (SELECT id FROM sorted EXCEPT SELECT id FROM kept);

-- 4. The kept rows numbered 1, 2, … along each slot of their date, written back in rowid order.
CREATE TEMP TABLE changed AS
SELECT id, fresh FROM (SELECT id, num, row_number() OVER (PARTITION BY d, t ORDER BY pos) AS fresh FROM kept)
WHERE num IS NOT fresh ORDER BY id;
UPDATE main.AdvBlock SET FNumber = c.fresh FROM changed AS c WHERE main.AdvBlock.rowid = c.id;

-- 5. Blank or over-long values of the kept rows come back normalised.
UPDATE main.AdvBlock
SET FDayOfWeek = IFNULL(FDayOfWeek, 0), FOrder = IFNULL(FOrder, 0), FYearOrder = IFNULL(FYearOrder, 0),
    FName = substr(IFNULL(FName, ''), 1, 64), FTime = IFNULL(FTime, 0.0)
WHERE FDate IS NOT NULL
  AND (FDayOfWeek IS NULL OR FOrder IS NULL OR FYearOrder IS NULL OR FName IS NULL OR FTime IS NULL
       OR length(FName) > 64);

CREATE INDEX main.AdvBlock_FDate ON AdvBlock (FDate);
COMMIT;
