// The spot overlay list's growth, shared by the files that fill it and the
// spots picked by hand.
#include "common/predictions.h"

#include "common/safety.h"

#include <cstdint>
#include <cstdlib>

bool prediction_list_room(prediction_list *list)
{
    if (list->count < list->capacity) return true;
    const int64_t grown = static_cast<int64_t>(list->capacity) + PREDICTION_GROWTH;
    const size_t bytes = checked_bytes(grown, sizeof(prediction));
    if (bytes == 0) return false;
    prediction *items = static_cast<prediction *>(realloc(list->items, bytes));
    if (!items) return false;
    list->items = items;
    list->capacity = static_cast<int>(grown);
    return true;
}
