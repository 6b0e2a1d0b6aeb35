/*
 * Holds the single AppContext, built when instance() is first called.
 */
#include "app_context.h"

AppContext& AppContext::instance()
{
    static AppContext context;
    return context;
}
