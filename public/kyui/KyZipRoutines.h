#pragma once

namespace ge {
class Ref;
}

// Zip archive writer and reader on minizip, driven by argument vectors in command-line
// form (argv[0] is skipped; "-xyz" arguments hold option letters). They run on the
// caller's thread, print nothing and never end the process. KyUI::zipFolder and
// KyUI::unzipFile build the vectors.

/// Progress of zipMain: the percentage of files already stored, and the caller's scope.
using ZipProgress = void (*)(int percent, ge::Ref* scope);

/// zipMain [-o|-a] [-0..-9] [-p password] ARCHIVE BASE FILE...
/// Stores each FILE under its path with BASE and one separator cut off (a name ending in
/// "/" is a folder entry); ".zip" is appended to an archive path without any ".".
/// -o creates the archive anew, -a adds to an existing one; a level digit picks the
/// compression (0 stores). Progress is reported before each file, never 100.
/// @return 0 on success; -1 an entry or file failed; -102 the archive cannot be opened;
///   -104 the data buffer cannot be allocated; -105 a FILE is not longer than BASE; -1000 cancelled (the archive is closed and
///   valid with the entries made so far); other negative minizip codes from closing.
int zipMain(int argc, const char* const argv[], ZipProgress progress, ge::Ref* scope);

/// Makes a running zipMain (any thread) stop before its next file. zipMain clears the
/// request when it starts.
void zipCancel();

/// unzipMain [-e] [-o] [-p password] ARCHIVE [ENTRY] -d DESTINATION
/// Extracts every entry (or only ENTRY) to the text DESTINATION followed by its name (-e:
/// the last name component only; no -d: the working folder), so a DESTINATION without a
/// trailing "/" begins the names. Folders are never created: the caller makes them.
/// Entries whose names are absolute or hold "..", "\" or NUL are refused, outputs and the
/// folders on their way are opened without following symbolic links, no entry gets more
/// bytes than it declares. Archives whose entries share compressed bytes are refused
/// before anything is written, and the entries together write at most 100 times their
/// compressed size and 16 MiB. An entry that fails leaves what it wrote, as do the
/// entries before it.
/// The progress function and scope are not used.
/// @return 0 on success; 1 no archive or it cannot be opened (also as ARCHIVE.zip);
///   2 ENTRY is not in the archive; -109 moving to the next entry failed; -1000 an
///   entry's information cannot be read; -1002 an output cannot be created (missing
///   folder, a link on the way, no destination after -d); -1003 writing failed;
///   -1004 an unsafe entry name; -1005 an entry longer than declared; -1006 entries whose
///   data overlap or lie outside the archive; -1007 more written than the ratio allows;
///   -1001 a data buffer cannot be allocated; other negative
///   minizip codes from opening, reading or closing an entry (-105 a CRC mismatch or a
///   wrong password).
int unzipMain(int argc, const char* const argv[], ZipProgress progress, ge::Ref* scope);

/// unzipMain's results of its bounds.
constexpr int kUnzipLongerThanDeclared = -1005;
constexpr int kUnzipOverlapping = -1006;
constexpr int kUnzipTooExpanded = -1007;
