// A whole file written from bytes, as the report is saved.
#pragma once

#include <string>

// Writes the bytes to the file, replacing what it held; the error's text, or empty on success.
std::string write_file(const std::string& name, const std::string& bytes);
