// tools/orvex/chain_check.h: what the chain of an archive does not reach, as the library's check
// reports it, for the readers that must say so, the writers that must refuse such an archive,
// and the messages that name orvex salvage.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "archive_reading.h"
#include "orvex/orvex_archive.h"

namespace orvex::cli {

// "N bytes after the last record that the chain reaches; K records found there".
std::string unreachedText(const orvex_check_report& report);

// For list, test and extract: says on stderr what the chain of `path` leaves out. True when a
// record is out of the chain's reach or cut short, which makes the command fail.
bool reportChainDamage(std::string_view command, const std::string& path);
// The same for an open archive: a regular file is checked again by its path, a stream in the
// bytes it was read into.
bool reportChainDamage(std::string_view command, const std::string& path, ArchiveInput& input);

// For an archive that could not be opened (its first record is damaged): names orvex salvage
// when intact records are in it.
void mentionLostRecords(std::string_view command, const std::string& path);

// For add and delete, before anything changes: true (after a message naming orvex salvage) when
// the chain of `path` has lost records or a record it reaches is cut short, or another program
// holds it locked for writing.
bool refuseDamagedChain(std::string_view command, const std::string& path);
// The same for what a check of `path` already found.
bool refuseDamagedChain(std::string_view command, const std::string& path, const orvex_check_report& report);

// A message of the handle interface on stderr. One that starts with one of `paths` quoted, as
// the library writes them, gets the path quoted as the tool writes it.
void libraryError(std::string_view command, std::string_view message, std::initializer_list<std::string> paths);

}  // namespace orvex::cli
