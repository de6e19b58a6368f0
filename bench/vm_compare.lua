-- The workloads of the side-by-side VM benchmark in Lua: the algorithms of bench/vm/*.vasm and
-- vm_compare_c.c, written the way a Lua programmer writes them.
--
--   lua5.4 vm_compare.lua <workload> <arg>...      prints "<result> <seconds>"
--
-- The clock covers the whole workload, except in sieve, where building the table of each pass is
-- set-up and only the strike and tally phases are timed, as on the other runtimes.
--
-- Works unchanged on Lua 5.4 (64-bit integers) and LuaJIT (doubles): no result here leaves the
-- range where both are exact, and the driver compares results modulo 2^32. WeightedSum, needed
-- by "natives", and DispatchCallbacks, needed by "callbacks", are the C functions that
-- vm_compare_lua.c registers; the stock interpreters lack them.
--
-- The command parser works on arrays of character codes, as the script does on its strings (one
-- character per cell): the same algorithm on both sides, not Lua's pattern matcher against ours.

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function sum(n)
  local s = 0
  for i = 1, n do s = s + i end
  return s
end

local function sieve(n, reps)
  local total, seconds = 0, 0
  for _ = 1, reps do
    -- Filled from 1 so the whole range lives in the table's array part, as a fresh array would.
    local composite = {}
    for i = 1, n do composite[i] = false end
    local t0 = os.clock()
    local i = 2
    while i * i <= n do
      if not composite[i] then
        for j = i * i, n, i do composite[j] = true end
      end
      i = i + 1
    end
    local count = 0
    for k = 2, n do
      if not composite[k] then count = count + 1 end
    end
    seconds = seconds + (os.clock() - t0)
    total = total + count
  end
  return total, seconds
end

local function natives(n)
  local weighted_sum = WeightedSum
  local s = 0
  for i = 1, n do s = s + weighted_sum(i, 1, 2, 3) end
  return s
end

-- A and B are rows of rows, C one flat array indexed by (i - 1) * n + j.
local function matmul(n, reps)
  local A, B = {}, {}
  for i = 1, n do
    local a, b = {}, {}
    for j = 1, n do
      a[j] = i - j
      b[j] = 2 * j + i - 6
    end
    A[i], B[i] = a, b
  end
  local C = {}
  local total = 0
  for _ = 1, reps do
    for i = 1, n do
      for j = 1, n do
        local s = 0
        for k = 1, n do s = s + A[i][k] * B[k][j] end
        C[(i - 1) * n + j] = s
      end
    end
    for i = 1, n do
      for j = 1, n do total = total + C[(i - 1) * n + j] * (i + j - 1) end
    end
  end
  return total
end

local function strings(n)
  local line, total = "", 0
  for i = 0, n - 1 do
    local num = tostring(i)
    if #line + #num + 3 >= 128 then -- full: count it and start again
      total = total + #line + ((string.find(line, "99", 1, true) or 0) - 1)
      line = ""
    end
    if line ~= "" then line = line .. ", " .. num else line = num end
  end
  return total + #line
end

local COMMANDS = { "/help", "/kill", "/heal", "/armour", "/goto", "/tp", "/me", "/pm", "/give", "/car",
                   "/weather", "/time" }
local LINES = { "/heal 25", "/me waves", "/goto 12", "/time 7", "/weather 3", "/kill", "/help", "/give 31",
                "/car 411", "/Armour 100", "/pm 4 hi", "/tp 1", "/unknown 1", "/HEAL 60", "/weather 19",
                "/time 23" }

local function codes(s)
  local t = {}
  for i = 1, #s do t[i] = s:byte(i) end
  t[#s + 1] = 0
  return t
end

local function wordlen(line)
  local i = 1
  while line[i] > 32 do i = i + 1 end
  return i - 1
end

local function iscmd(line, len, cmd)
  for i = 1, len do
    local c = line[i]
    if c >= 65 and c <= 90 then c = c + 32 end
    if c ~= cmd[i] then return false end
  end
  return cmd[len + 1] == 0
end

local function numarg(line, from)
  local i, v = from + 1, 0
  while line[i] == 32 do i = i + 1 end
  while line[i] >= 48 and line[i] <= 57 do
    v = v * 10 + line[i] - 48
    i = i + 1
  end
  return v
end

local function commands(n)
  local names, lines = {}, {}
  for i, s in ipairs(COMMANDS) do names[i] = codes(s) end
  for i, s in ipairs(LINES) do lines[i] = codes(s) end
  local health, armour, place, hour, weather, car, money = 100, 0, 0, 0, 0, 0, 0
  local total = 0
  for it = 0, n - 1 do
    local line = lines[it % 16 + 1]
    local len = wordlen(line)
    local cmd = -1
    for c = 1, #names do
      if iscmd(line, len, names[c]) then
        cmd = c - 1
        break
      end
    end
    local arg = numarg(line, len)
    if cmd == 0 then total = total + 1
    elseif cmd == 1 then health = 0
    elseif cmd == 2 then
      health = health + arg
      if health > 100 then health = 100 end
    elseif cmd == 3 then armour = arg
    elseif cmd == 4 then place = arg
    elseif cmd == 5 then place = place + arg
    elseif cmd == 6 then total = total + 2
    elseif cmd == 7 then total = total + arg
    elseif cmd == 8 then money = money + arg * 10
    elseif cmd == 9 then car = arg
    elseif cmd == 10 then weather = arg
    elseif cmd == 11 then hour = arg % 24
    else total = total - 1 end
    total = total + health + place
  end
  return total + armour + money + car + weather + hour
end

-- A gamemode: per-player records and the callbacks the host calls by name. The jump key is bit 5
-- (32), tested with arithmetic so that Lua 5.4 and LuaJIT read the same script.
local function callbacks(n)
  local players = {}
  for i = 1, 1000 do players[i] = { updates = 0, keys = 0, jumps = 0, state = 0, drives = 0 } end
  local updates = 0
  function OnPlayerUpdate(playerid)
    local p = players[playerid + 1]
    p.updates = p.updates + 1
    updates = updates + 1
    return 1
  end
  function OnPlayerKeyStateChange(playerid, newkeys, oldkeys)
    local p = players[playerid + 1]
    if newkeys % 64 >= 32 and oldkeys % 64 < 32 then p.jumps = p.jumps + 1 end
    p.keys = newkeys
    return 1
  end
  function OnPlayerStateChange(playerid, newstate, oldstate)
    local p = players[playerid + 1]
    if newstate == 2 and oldstate ~= 2 then p.drives = p.drives + 1 end
    p.state = newstate
    return 1
  end
  function Checksum()
    local sum = updates
    for i = 1, 1000 do
      local p = players[i]
      sum = sum + p.updates + p.keys * 3 + p.jumps * 5 + p.state * 7 + p.drives * 11
    end
    return sum
  end
  return DispatchCallbacks(n)
end

-- Shortest paths between every pair of nodes: d is a table of rows, indexed d[i][j] everywhere.
local function floyd(n, reps)
  local d = {}
  for i = 1, n do d[i] = {} end
  local total = 0
  for r = 0, reps - 1 do
    for i = 1, n do
      for j = 1, n do d[i][j] = ((i - 1) * 7 + (j - 1) * 13 + r) % 31 + 1 end
    end
    for k = 1, n do
      for i = 1, n do
        for j = 1, n do
          local t = d[i][k] + d[k][j]
          if t < d[i][j] then d[i][j] = t end
        end
      end
    end
    for i = 1, n do
      for j = 1, n do total = total + d[i][j] end
    end
  end
  return total
end

-- Counts in a table of rows made for each round, and a ring of the last numbers whose position
-- lives outside the function, as the script's globals do. The bit operations are arithmetic so
-- that Lua 5.4 and LuaJIT read the same script.
local recent, head = {}, 0
local function histogram(n, reps)
  for q = 1, 64 do recent[q] = 0 end
  local total = 0
  for r = 0, reps - 1 do
    local counts = {}
    for a = 1, 16 do
      local row = {}
      for b = 1, 16 do row[b] = 0 end
      counts[a] = row
    end
    local seed = r + 1
    for i = 0, n - 1 do
      seed = (seed * 75 + 74) % 65537
      local row, col = seed % 16 + 1, (seed + i) % 16 + 1
      counts[row][col] = counts[row][col] + 1
      counts[col][row] = counts[col][row] + seed % 4
      recent[head + 1] = seed
      head = (head + 1) % 64
    end
    for a = 1, 16 do
      for b = 1, 16 do total = total + counts[a][b] * (a + b - 1) end
    end
  end
  for q = 1, 64 do total = total + recent[q] end
  return total
end

-- Arrays handed to functions.
local function dot(a, b, n)
  local s = 0
  for i = 1, n do s = s + a[i] * b[i] end
  return s
end

local function axpy(y, x, k)
  for i = 1, 64 do y[i] = y[i] + k * x[i] end
end

local function argarrays(reps)
  local va, vb = {}, {}
  for i = 0, 63 do
    va[i + 1] = i % 7 - 3
    vb[i + 1] = i * 5 % 11 - 5
  end
  local total = 0
  for r = 0, reps - 1 do
    total = total + dot(va, vb, 64)
    axpy(va, vb, 1 - r % 2 * 2)
  end
  return total
end

local workloads = { fib = fib, sum = sum, sieve = sieve, natives = natives, matmul = matmul, strings = strings,
                    commands = commands, callbacks = callbacks, floyd = floyd, histogram = histogram,
                    argarrays = argarrays }

local name = arg[1]
local fn = workloads[name]
if not fn then
  io.stderr:write("usage: vm_compare.lua fib|sum|sieve|natives|matmul|strings|commands|callbacks|floyd|histogram|"
                  .. "argarrays <arg>...\n")
  os.exit(2)
end
if (name == "natives" and type(WeightedSum) ~= "function") or
   (name == "callbacks" and type(DispatchCallbacks) ~= "function") then
  io.stderr:write("vm_compare.lua: " .. name .. " needs the host program (vm_compare_lua.c)\n")
  os.exit(2)
end
local args = {}
for k = 2, #arg do
  local v = tonumber(arg[k])
  if not v then
    io.stderr:write("vm_compare.lua: not a number: " .. arg[k] .. "\n")
    os.exit(2)
  end
  args[#args + 1] = v
end

local unpack_args = table.unpack or unpack
local t0 = os.clock()
local result, timed = fn(unpack_args(args))
local t1 = os.clock()
io.write(string.format("%d %.6f\n", result, timed or (t1 - t0)))
