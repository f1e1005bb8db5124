-- Teachers' analysis pages: one listing of the class task per second per page.
delay = function()
  return 1000
end
