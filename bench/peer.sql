-- The same job as one advrestore run, written by hand for the sqlite3 shell: one transaction over
-- both files, set-based statements, window functions for the duplicates and the numbering.
-- @CUTOFF@ is replaced by yesterday's day count (days since 30 December 1899).
PRAGMA journal_mode = DELETE;
ATTACH DATABASE 'AdvStore.db' AS store;
BEGIN IMMEDIATE;

-- 1. Future assignments back from the archive, the seven fields normalised, other shared columns copied.
INSERT INTO main.AdvBlock (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime, FDuration, FClient)
SELECT IFNULL(FDayOfWeek, 0), IFNULL(FNumber, 0), IFNULL(FOrder, 0), IFNULL(FYearOrder, 0),
       substr(IFNULL(FName, ''), 1, 64), FDate, IFNULL(FTime, 0.0), FDuration, FClient
FROM store.AdvStore WHERE FDate > @CUTOFF@ ORDER BY rowid;
DELETE FROM store.AdvStore WHERE FDate > @CUTOFF@;

-- 2. Duplicates: the first row of each (date, slot, name) in slot and number order survives; a
--    blank slot is the 0:00 slot and sorts first, names count by their first 64 characters.
DELETE FROM AdvBlock WHERE rowid IN (
    SELECT id FROM (
        SELECT rowid AS id,
               row_number() OVER (PARTITION BY FDate, IFNULL(FTime, 0.0), substr(IFNULL(FName, ''), 1, 64)
                                  ORDER BY FTime, FNumber, rowid) AS n
        FROM AdvBlock WHERE FDate IS NOT NULL)
    WHERE n > 1);

-- 3. Numbering 1, 2, 3 ... within each slot of each date, in the existing order.
UPDATE AdvBlock SET FNumber = r.n
FROM (SELECT rowid AS id,
             row_number() OVER (PARTITION BY FDate, IFNULL(FTime, 0.0) ORDER BY FTime, FNumber, rowid) AS n
      FROM AdvBlock WHERE FDate IS NOT NULL) AS r
WHERE AdvBlock.rowid = r.id AND AdvBlock.FNumber IS NOT r.n;

-- 4. Blank or over-long values of the kept rows come back normalised.
UPDATE AdvBlock
SET FDayOfWeek = IFNULL(FDayOfWeek, 0), FOrder = IFNULL(FOrder, 0), FYearOrder = IFNULL(FYearOrder, 0),
    FName = substr(IFNULL(FName, ''), 1, 64), FTime = IFNULL(FTime, 0.0)
WHERE FDate IS NOT NULL
  AND (FDayOfWeek IS NULL OR FOrder IS NULL OR FYearOrder IS NULL OR FName IS NULL OR FTime IS NULL
       OR length(FName) > 64);

COMMIT;
