-- Brings a Quillpost database made by an earlier version up to the current
-- schema.sql. Every statement may run again on an upgraded or new database
-- without harm; the build/install step runs it on an existing database
-- (sqlite3 -bail Quillpost.db ".read upgrade.sql"). Never run by the program.

-- Bounce handling.
CREATE TABLE IF NOT EXISTS bounces (
    "email"       TEXT COLLATE NOCASE PRIMARY KEY,
    "score"       INTEGER NOT NULL,
    "firstbounce" TEXT,
    "lastbounce"  TEXT,
    "laststatus"  TEXT
);

-- "Give up after" for messages whose answer cannot be sent.
CREATE TABLE IF NOT EXISTS pendingsince (
    "row"   INTEGER PRIMARY KEY,
    "since" TEXT NOT NULL
);
