// The style and the script of the run's picture (StoryPage.cpp puts them in the
// page with the run's data).
#pragma once

namespace kstrsim {

// Reports script errors on the page's root element (data-script-errors), before
// anything else runs.
const char* StoryPageErrorWatch();
const char* StoryPageStyle();
// Draws the diagram from the JSON in #story-data; when done, the body carries
// data-rendered="ok", data-arrows and data-lanes-shown.
const char* StoryPageScript();

}  // namespace kstrsim
