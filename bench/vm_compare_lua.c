/* A Lua host for the VM benchmark's native-call and callback workloads: registers the C functions
 * WeightedSum and DispatchCallbacks and runs vm_compare.lua like the stock interpreter would
 * (script name, then its arguments).
 * Built twice from this file: against Lua 5.4, and against LuaJIT (VELT_LUAJIT) with the JIT
 * switched off, which is what `luajit -joff` does.
 *
 *   vm_compare_lua54 | vm_compare_luajit  <vm_compare.lua> <workload> <arg>...
 */
#include <stdio.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#ifdef VELT_LUAJIT
#include <luajit.h>
#endif

/* a + 2b + 3c + 4d; checks its arguments like an ordinary library function does. */
static int WeightedSum(lua_State* L) {
    lua_Integer a = luaL_checkinteger(L, 1);
    lua_Integer b = luaL_checkinteger(L, 2);
    lua_Integer c = luaL_checkinteger(L, 3);
    lua_Integer d = luaL_checkinteger(L, 4);
    lua_pushinteger(L, a + 2 * b + 3 * c + 4 * d);
    return 1;
}

/* The callbacks of a gamemode, called the way vm_compare_gamemode calls ours: round k calls
 * OnPlayerUpdate(k % 1000), every 4th round OnPlayerKeyStateChange and every 16th
 * OnPlayerStateChange, each through a protected call to the function found once before the loop
 * (a host must survive a script error). Then Checksum() gives the result. */
static int DispatchCallbacks(lua_State* L) {
    static const char* const names[] = {"OnPlayerUpdate", "OnPlayerKeyStateChange", "OnPlayerStateChange",
                                        "Checksum"};
    int refs[4];
    const lua_Integer rounds = luaL_checkinteger(L, 1);
    for (int i = 0; i < 4; ++i) {
        lua_getglobal(L, names[i]);
        luaL_checktype(L, -1, LUA_TFUNCTION);
        refs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    for (lua_Integer k = 0; k < rounds; ++k) {
        const lua_Integer playerid = k % 1000;
        lua_rawgeti(L, LUA_REGISTRYINDEX, refs[0]);
        lua_pushinteger(L, playerid);
        if (lua_pcall(L, 1, 1, 0) != 0) return lua_error(L);
        lua_pop(L, 1);
        if (k % 4 == 0) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, refs[1]);
            lua_pushinteger(L, playerid);
            lua_pushinteger(L, (k >> 3) & 0xFF);
            lua_pushinteger(L, (k >> 5) & 0xFF);
            if (lua_pcall(L, 3, 1, 0) != 0) return lua_error(L);
            lua_pop(L, 1);
        }
        if (k % 16 == 0) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, refs[2]);
            lua_pushinteger(L, playerid);
            lua_pushinteger(L, (k >> 4) % 3 + 1);
            lua_pushinteger(L, (k >> 6) % 3 + 1);
            if (lua_pcall(L, 3, 1, 0) != 0) return lua_error(L);
            lua_pop(L, 1);
        }
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, refs[3]);
    if (lua_pcall(L, 0, 1, 0) != 0) return lua_error(L);
    for (int i = 0; i < 4; ++i) luaL_unref(L, LUA_REGISTRYINDEX, refs[i]);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <script.lua> <workload> <arg>...\n", argv[0]);
        return 2;
    }
    lua_State* L = luaL_newstate();
    if (!L) {
        fprintf(stderr, "%s: cannot create a Lua state\n", argv[0]);
        return 1;
    }
    luaL_openlibs(L);
#ifdef VELT_LUAJIT
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
#endif
    lua_register(L, "WeightedSum", WeightedSum);
    lua_register(L, "DispatchCallbacks", DispatchCallbacks);

    /* arg[0] is the script, arg[1..] its arguments, as the stock interpreter sets them. */
    lua_createtable(L, argc - 2, 1);
    for (int i = 1; i < argc; ++i) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - 1);
    }
    lua_setglobal(L, "arg");

    int status = luaL_dofile(L, argv[1]);
    if (status != 0) {
        const char* msg = lua_tostring(L, -1);
        fprintf(stderr, "%s: %s\n", argv[0], msg ? msg : "(error object is not a string)");
    }
    lua_close(L);
    return status == 0 ? 0 : 1;
}
