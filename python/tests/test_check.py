"""Checks and salvages of damaged archives: Archive.check, orvex.check and orvex.salvage, their
reports, failures and progress."""

import dataclasses
import os
import stat

import orvex
from support import TEXT, FolderTest, make_archive, read

ENTRIES = {"one": TEXT, "two": b"second", "three": TEXT[::-1], "four": b"4", "five": b"five"}
NAMES = list(ENTRIES)


class Damaged(FolderTest):
    """An archive of five entries and copies of it, each damaged in one way."""

    def setUp(self):
        super().setUp()
        self.whole = self.path("whole.orvx")
        make_archive(self.whole, ENTRIES)
        self.image = read(self.whole)
        with orvex.Archive(self.whole) as ar:
            self.offsets = [info.offset for info in ar.infolist()] + [len(self.image)]

    def damaged(self, how):
        image = bytearray(self.image)
        if how == "link":
            image[self.offsets[1]] ^= 0x40      # the second record's link leads nowhere
        elif how == "payload":
            image[60] ^= 0xFF                   # inside the first payload
        elif how == "cut":
            del image[-10:]                     # the last record runs past the end
        elif how == "first header":
            image[28] ^= 0xFF                   # the first record's name length: the file does not open
        return self.make_file(how.replace(" ", "-") + ".orvx", bytes(image))


class Check(Damaged):
    def test_the_report_of_a_whole_archive_and_of_damaged_ones(self):
        o, n = self.offsets, len(self.image)
        whole = dict(entries=5, damage=orvex.Damage(0), chain_end=n, bad_offset=-1, lost_records=0, first_lost=-1,
                     bytes_after=0)
        # (source, what the report gives)
        cases = [
            ("whole", self.whole, whole),
            # A payload that fails its CRC-32 is no damage to the chain: testzip() finds it.
            ("payload", self.damaged("payload"), whole),
            ("link", self.damaged("link"),
             dict(entries=2, damage=orvex.Damage.BROKEN_LINK | orvex.Damage.LOST_RECORDS, chain_end=o[2],
                  lost_records=3, lost_bytes=n - o[2], first_lost=o[2], bytes_after=n - o[2])),
            ("cut", self.damaged("cut"),
             dict(entries=4, damage=orvex.Damage.BROKEN_LINK, chain_end=o[4], bad_offset=o[4], lost_records=0,
                  first_lost=-1, bytes_after=n - 10 - o[4], length=n - 10)),
        ]
        for what, path, wanted in cases:
            for form in ("file", "memory"):
                with self.subTest(what, form=form):
                    with orvex.Archive(path if form == "file" else read(path)) as ar:
                        report = ar.check()
                        self.assertEqual(ar.read("two"), b"second")  # reading goes on as before
                    self.assertIsInstance(report, orvex.CheckReport)
                    self.assertIsInstance(report.damage, orvex.Damage)
                    self.assertEqual({k: getattr(report, k) for k in wanted}, wanted)
                    self.assertEqual(report.whole, not wanted["damage"])
                    if report.whole:
                        self.assertEqual(report.message, "")
                    else:
                        self.assertIn("damaged", report.message)
                    if form == "file":
                        self.assertEqual(orvex.check(path), report)
                    with self.assertRaises(dataclasses.FrozenInstanceError):
                        report.entries = 0

    def test_an_archive_being_built(self):
        with orvex.Archive(self.path("new.orvx"), "w") as ar:
            ar.writestr("a", b"first")
            ar.writestr("b", TEXT)
            report = ar.check()
        self.assertEqual((report.entries, report.damage, report.whole), (2, 0, True))

    def test_a_file_that_does_not_open(self):
        path = self.damaged("first header")
        with self.assertRaises(orvex.BadArchive):
            orvex.Archive(path)
        report = orvex.check(path)
        self.assertEqual((report.entries, report.lost_records, report.first_lost),
                         (0, 4, self.offsets[1]))
        self.assertTrue(report.damage & orvex.Damage.LOST_RECORDS)
        self.assertIn("4 intact records", report.message)

    def test_what_cannot_be_checked(self):
        os.mkdir(self.path("folder"))
        # (what, the path, the exception, its code)
        cases = [
            ("missing", self.path("missing.orvx"), FileNotFoundError, orvex.Result.NOT_FOUND),
            ("empty", self.make_file("empty.orvx", b""), orvex.BadArchive, orvex.Result.NOT_AN_ARCHIVE),
            ("no record anywhere", self.make_file("junk.orvx", b"junk" * 40), orvex.BadArchive,
             orvex.Result.NOT_AN_ARCHIVE),
            ("folder", self.path("folder"), IsADirectoryError, None),
        ]
        for what, path, kind, code in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as caught:
                    orvex.check(path)
                if code is not None:
                    self.assertEqual(caught.exception.code, code)
                    self.assertIn(path, str(caught.exception))


class Salvage(Damaged):
    def test_what_each_damage_keeps_loses_and_skips(self):
        o, n = self.offsets, len(self.image)
        # (damage, the names kept, the names lost, the ranges skipped as (offset, bytes))
        cases = [
            ("link", NAMES, [], []),
            ("payload", NAMES[1:], ["one"], [(0, o[1])]),
            ("cut", NAMES[:4], [], [(o[4], n - 10 - o[4])]),
            ("first header", NAMES[1:], [], [(0, o[1])]),
        ]
        for how, kept, lost, skipped in cases:
            with self.subTest(how):
                out = self.path(how + ".saved")
                report = orvex.salvage(self.damaged(how), out)
                self.assertIsInstance(report, orvex.SalvageReport)
                self.assertEqual([i.name for i in report.kept], kept)
                self.assertEqual([i.offset for i in report.kept], [o[NAMES.index(k)] for k in kept])
                self.assertEqual([i.name for i in report.lost], lost)
                self.assertEqual([(i.offset, i.size) for i in report.skipped], skipped)
                self.assertTrue(all(i.cause for i in report.lost + report.skipped))
                self.assertEqual((report.records_kept, report.records_lost, report.ranges_skipped),
                                 (len(kept), len(lost), len(skipped)))
                self.assertEqual(report.complete, not lost and not skipped)
                self.assertEqual(report.bytes_kept, os.path.getsize(out))
                with orvex.Archive(out) as ar:
                    self.assertEqual(ar.namelist(), kept)
                    self.assertIsNone(ar.testzip())
                    self.assertEqual([ar.read(k) for k in kept], [ENTRIES[k] for k in kept])
                    self.assertTrue(ar.check().whole)

    def test_failures_leave_out_as_it_was(self):
        damaged = self.damaged("link")
        os.mkdir(self.path("folder"))
        there = self.make_file("there.orvx", b"kept")
        locked = self.make_file("locked.orvx", b"kept", mode=0o444)
        # (what, damaged, out, replace, the exception, its code)
        cases = [
            ("out exists", damaged, there, False, FileExistsError, orvex.Result.EXISTS),
            ("out has no write bit", damaged, locked, True, PermissionError, orvex.Result.READ_ONLY),
            ("out is a folder", damaged, self.path("folder"), True, IsADirectoryError, None),
            ("out's folder is missing", damaged, self.path("none", "out.orvx"), False, FileNotFoundError,
             orvex.Result.NOT_FOUND),
            ("damaged is missing", self.path("missing.orvx"), self.path("new.orvx"), False, FileNotFoundError,
             orvex.Result.NOT_FOUND),
            ("no intact record", self.make_file("junk.orvx", b"junk" * 40), self.path("new.orvx"), False,
             orvex.BadArchive, orvex.Result.NOT_AN_ARCHIVE),
            ("out is damaged itself", damaged, damaged, True, orvex.OrvexError, orvex.Result.INVALID_ARGUMENT),
        ]
        for what, source, out, replace, kind, code in cases:
            with self.subTest(what):
                before = read(out) if os.path.isfile(out) else None
                with self.assertRaises(kind) as caught:
                    orvex.salvage(source, out, replace=replace)
                if code is not None:
                    self.assertEqual((caught.exception.code, caught.exception.export), (code, "orvex_salvage"))
                self.assertEqual(read(out) if os.path.isfile(out) else None, before)
                self.assertFalse(os.path.exists(self.path("new.orvx")))
        with self.assertRaisesRegex(orvex.Exists, "give replace=True"):
            orvex.salvage(damaged, there)
        report = orvex.salvage(damaged, there, replace=True)
        self.assertEqual(report.records_kept, 5)
        self.assertEqual(stat.S_IMODE(os.stat(there).st_mode), 0o644)  # its permission bits kept

    def test_progress_sees_each_step_and_can_stop(self):
        damaged = self.damaged("payload")
        seen = []
        orvex.salvage(damaged, self.path("all.orvx"), progress=lambda name, error: seen.append((name, error)))
        self.assertEqual(sorted(name for name, error in seen if error is None), sorted(NAMES[1:]))
        losses = [(name, error) for name, error in seen if error is not None]
        self.assertEqual(sorted(name for name, _ in losses), ["", "one"])
        for name, error in losses:
            self.assertIsInstance(error, orvex.BadArchive)
            self.assertIn("at offset 0", str(error))

        def failing(name, error):
            raise LookupError("from the callback")

        # (what, the callback, the exception)
        cases = [
            ("a truthy answer at the first loss", lambda name, error: error is not None, orvex.OrvexError),
            ("a truthy answer at the first record kept", lambda name, error: name == "two", orvex.OrvexError),
            ("an exception of the callback", failing, LookupError),
        ]
        for what, progress, kind in cases:
            with self.subTest(what):
                out = self.path("stopped.orvx")
                before = sorted(os.listdir(self.dir))
                with self.assertRaises(kind) as caught:
                    orvex.salvage(damaged, out, progress=progress)
                if kind is orvex.OrvexError:
                    self.assertEqual(caught.exception.code, orvex.Result.STOPPED)
                self.assertEqual(sorted(os.listdir(self.dir)), before)  # no out, nor a temporary file
