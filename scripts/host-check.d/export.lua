-- Arguments: session folder, session name, export folder. Loads the session, exports the
-- session range in-process as WAV, waits 0.5 s, releases the exporter, closes the session.
local dir, name, out = arg[1], arg[2], arg[3]
dofile (os.getenv ("HOST_CHECK_LUA") .. "/common.lua")
start_engine ()
assert (load_session (dir, name), "no session")
local export = Session:simple_export ()
export:set_name ("host-check")
export:set_folder (out)
export:set_range (Session:current_start_sample (), Session:current_end_sample ())
assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV preset")
assert (export:run_export (), "export failed")
ARDOUR.LuaAPI.usleep (500000)
export = nil
collectgarbage ()
close_session ()
print ("closed")
