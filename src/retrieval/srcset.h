// The URLs of an IMG or SOURCE element's srcset attribute: its image
// candidate strings split the way the HTML standard splits them.
#pragma once

#include <functional>
#include <string_view>

namespace tamrix {

// Calls take with the URL of each image candidate in srcset, in order.
// Candidates are separated by commas, but a URL runs to the next blank and
// may hold commas itself: only commas at its end are stripped, and such a
// candidate has no descriptors. Otherwise the descriptors run to the next
// comma outside parentheses. Descriptors are not judged: a candidate whose
// descriptors a browser would refuse still yields its URL. Empty URLs are not
// reported; data: URLs are, for the caller to judge. url points into srcset.
void for_each_srcset_url(
    std::string_view srcset, const std::function<void(std::string_view url)>& take);

} // namespace tamrix
