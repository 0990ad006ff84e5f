// The Help window's texts, compiled in from the files in help/ (one file per
// topic, named after it): the build turns them into a generated source.
#pragma once

// The text of help/<name>.txt, or null when there is no such file.
const char *embedded_help_text(const char *name);
