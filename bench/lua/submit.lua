-- POST /api/submit with a JSON body of about 300 bytes; each request names another student.
local counter = 0
local padding = string.rep("x", 150)
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"

request = function()
  counter = counter + 1
  local body = string.format(
    '{"teacher":"bench","activity_id":"submit-load","student_id":"S%d-%d",' ..
    '"answers":{"q1":"A","q2":"C","q3":"D"},"score":3,"note":"%s"}',
    counter, math.random(1, 1000000), padding)
  return wrk.format(nil, "/api/submit", nil, body)
end
