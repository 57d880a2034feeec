-- Arguments: session folder, session name, export folder, export preset ID. Loads the session,
-- waits 0.5 s, exports the session range in-process, waits 0.5 s, releases the exporter and
-- closes the session.
local dir, name, out, preset = arg[1], arg[2], arg[3], arg[4]
dofile (os.getenv ("HOST_CHECK_LUA") .. "/common.lua")
start_engine ()
assert (load_session (dir, name), "no session")
ARDOUR.LuaAPI.usleep (500000)
local export = Session:simple_export ()
export:set_name ("host-check")
export:set_folder (out)
export:set_range (Session:current_start_sample (), Session:current_end_sample ())
assert (export:set_preset (preset), "no export preset " .. preset)
assert (export:run_export (), "export failed")
ARDOUR.LuaAPI.usleep (500000)
export = nil
collectgarbage ()
close_session ()
print ("closed")
