-- The least statement work any run through SQLite does on these tables, as an anchor (it does not
-- give the run's result): the transfer as one INSERT … SELECT, the archive's DELETE, and one
-- in-place UPDATE of every schedule row, in one transaction. @CUTOFF@ is yesterday's day count.
PRAGMA journal_mode = DELETE;
ATTACH DATABASE 'AdvStore.db' AS store;
BEGIN IMMEDIATE;
INSERT INTO main.AdvBlock (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime, FDuration, FClient)
SELECT IFNULL(FDayOfWeek, 0), IFNULL(FNumber, 0), IFNULL(FOrder, 0), IFNULL(FYearOrder, 0),
       substr(IFNULL(FName, ''), 1, 64), FDate, IFNULL(FTime, 0.0), FDuration, FClient
FROM store.AdvStore WHERE FDate > @CUTOFF@ ORDER BY rowid;
DELETE FROM store.AdvStore WHERE FDate > @CUTOFF@;
UPDATE AdvBlock SET FNumber = FNumber + 1;
COMMIT;
