-- digits: the sum of the decimal digits of 1500!, the number a list of base-10,000 limbs, least
-- significant first; each product maps a partial application over the limbs and carries, and
-- the 1,500 products stay lazy, a pipeline that the final sum pulls the limbs through.

times :: Int -> Int -> Int
times k x = k * x

carry :: Int -> [Int] -> [Int]
carry c xs = case xs of
  [] -> case c == 0 of
    True -> []
    False -> (c `rem` 10000) : carry (c `quot` 10000) []
  (x : rest) -> ((x + c) `rem` 10000) : carry ((x + c) `quot` 10000) rest

mulBig :: Int -> [Int] -> [Int]
mulBig k xs = carry 0 (map (times k) xs)

factorial :: Int -> [Int] -> Int -> [Int]
factorial n acc k = case k > n of
  True -> acc
  False -> factorial n (mulBig k acc) (k + 1)

digitSum :: Int -> Int
digitSum x = case x == 0 of
  True -> 0
  False -> (x `rem` 10) + digitSum (x `quot` 10)

-- An Int accumulator computed at each step, as Zelk's prelude sums.
sumInts :: Int -> [Int] -> Int
sumInts acc xs = case xs of
  [] -> acc
  (x : rest) -> let a = acc + x in a `seq` sumInts a rest

main :: IO ()
main = print (sumInts 0 (map digitSum (factorial 1500 [1] 1)))
