-- A class at work: every visit opens the page, its script and its picture, then sends ten
-- answers, with a short random pause before each request (students are not machines).
local page = os.getenv("CLASS_PAGE") or "/"
local base = page:gsub("[^/]*$", "")
local step = 0
local n = 0

local answer_headers = { ["Content-Type"] = "application/json" }

request = function()
  step = step % 13 + 1
  if step == 1 then return wrk.format("GET", page) end
  if step == 2 then return wrk.format("GET", base .. "app.js") end
  if step == 3 then return wrk.format("GET", base .. "pic.png") end
  n = n + 1
  local body = string.format(
    '{"teacher":"bench","activity_id":"class","student_id":"S%d","question":%d,"answer":"B"}',
    n % 200, step - 3)
  return wrk.format("POST", "/api/submit", answer_headers, body)
end

delay = function()
  return math.random(0, 100)
end
