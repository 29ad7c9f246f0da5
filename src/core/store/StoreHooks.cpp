#include "StoreHooks.h"

namespace advrestore {

namespace {

StoreHooks& hooks()
{
    static StoreHooks installed;
    return installed;
}

} // namespace

void setStoreHooks(StoreHooks installed)
{
    hooks() = std::move(installed);
}

const StoreHooks& storeHooks()
{
    return hooks();
}

} // namespace advrestore
