// Response metadata kept with a stored file: the reply's header texts and the
// source URL as named text attributes of the file, and its last-write stamp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/response_info.h"

namespace tamrix {

// Attribute names as the program knows them; on Linux each is stored as the
// user extended attribute "user." + name.
inline constexpr const char* EA_LAST_MODIFIED = "HTTP.LMODIFIED";
inline constexpr const char* EA_EXPIRES = "HTTP.EXPIRES";
inline constexpr const char* EA_CONTENT_TYPE = "HTTP.CTYPE";
inline constexpr const char* EA_DATE = "HTTP.DATE";
inline constexpr const char* EA_SUBJECT = ".SUBJECT";

// The freedesktop.org name for a download's source; its value is the raw URL
// text without the type and length words, so desktop tools can read it.
inline constexpr const char* XDG_ORIGIN_URL = "user.xdg.origin.url";

// Type word of a text attribute value: type, 16-bit length, text (little-endian).
inline constexpr std::uint16_t EA_TYPE_TEXT = 0xFFFD;

// Sets the text attribute `name` of the file, replacing one of the same name.
// Returns 0, or -1 when the name is empty, the text is longer than 65535 bytes
// or the file system refuses.
int write_text_ea(const char* name, const std::string& fileName, std::string_view text);
// The same on an open file.
int write_text_ea(const char* name, int fd, std::string_view text);

// Reads the text attribute `name` of the file into dst. Returns 0 (a text of
// length 0 reads as ""), or -1 with dst unchanged when the file or the
// attribute is missing, or the value is not a well-formed text value (another
// type word, shorter than 4 bytes, a length word that disagrees with its size).
// Also called on proxy threads while the worker may write the same file:
// nothing is locked, a single attribute is replaced as a whole.
int read_text_ea(const char* name, const std::string& fileName, std::string& dst);
// The same on an open file.
int read_text_ea(const char* name, int fd, std::string& dst);

// Retrieval worker, after a 200 reply: writes the non-empty values of info
// (HTTP.LMODIFIED = lastModified, or date when that is empty; HTTP.EXPIRES,
// HTTP.CTYPE, HTTP.DATE) and the URL (.SUBJECT and XDG_ORIGIN_URL) to
// the open file fd, .SUBJECT first (ext4 then keeps it in the inode, and its
// shared attribute block holds the URL only once), then sets the file's stamp
// from the packed Last-Modified words.
// An attribute not written keeps the file's earlier value. Failures are ignored.
// The reply reader calls it on the new copy before it takes the file's name.
void store_response_metadata(const ResponseInfo& info, std::string_view url, int fd);
// The same on the file info.localPath, opened below the data folder without
// following links (nothing when it cannot be opened so).
void store_response_metadata(const ResponseInfo& info, std::string_view url);

// Retrieval worker, before the request: empties lastModified and expires of
// info, then fills them from the attributes of info.localPath where present.
// The file is opened below the data folder without following links; one that
// is reached only through a link gives no values. noStoredCopy tells that the
// file does not exist, as its open said.
void load_stored_metadata(ResponseInfo& info);

// Carries every "user." attribute of an existing stored file (fromFd) over to
// a new file that is about to replace it, so that values the new reply does
// not bring are kept. Returns 0, or -1 when the old file has none or they
// cannot be read (nothing is copied then) or the new file takes none of them.
// .SUBJECT is written first, as store_response_metadata does. Best effort.
int copy_stored_attributes(int fromFd, int toFd);

// Sets the file's modification time from the packed date and time words
// (pack_file_date, pack_file_time) taken as UTC; the access time is kept.
// Both words 0, or words that are not a real date and time, leave the stamp as
// it is (file_date_time_seconds). Returns 0 when set, -1 otherwise.
int set_file_time(const std::string& fileName, std::uint16_t date, std::uint16_t time);
// The same on an open file.
int set_file_time(int fd, std::uint16_t date, std::uint16_t time);

} // namespace tamrix
