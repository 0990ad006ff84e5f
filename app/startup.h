#pragma once
// Program start-up helpers.
void print_version();
